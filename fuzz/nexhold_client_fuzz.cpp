// The Nexhold's answer to "Client": its client id goes into the RAC command's request XML.
#include "NexholdStub.h"

using namespace pelicote;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::with_nexhold(fuzz::NexholdAnswer::client, fuzz::as_text(data, size),
                       [](const ApiInstance& api) { api.verify_registration_rac("ORCL1"); });
    return 0;
}
