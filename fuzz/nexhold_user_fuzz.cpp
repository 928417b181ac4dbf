// The Nexhold's answer to "User", read by the delete-permission check.
#include "NexholdStub.h"

using namespace pelicote;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::with_nexhold(fuzz::NexholdAnswer::user, fuzz::as_text(data, size),
                       [](const ApiInstance& api) { api.authenticate(); });
    return 0;
}
