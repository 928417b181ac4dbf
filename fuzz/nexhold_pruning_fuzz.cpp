// The Nexhold's answer to the external-pruning command: the check never fails, whatever comes.
#include "NexholdStub.h"

using namespace pelicote;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    fuzz::with_nexhold(fuzz::NexholdAnswer::pruning, input, [&](const ApiInstance& api) {
        try {
            api.check_rman_pruning();
        } catch (...) {
            fuzz::fail("the pruning check, which never fails, failed", input);
        }
    });
    return 0;
}
