// The Nexhold's XML answer to the RAC command, searched for the instance.
#include "NexholdStub.h"

using namespace pelicote;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::with_nexhold(fuzz::NexholdAnswer::rac, fuzz::as_text(data, size),
                       [](const ApiInstance& api) { api.verify_registration_rac("ORCL1"); });
    return 0;
}
