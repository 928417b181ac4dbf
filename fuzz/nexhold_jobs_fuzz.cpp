// The Nexhold's job history table, read for its JOBID column.
#include "NexholdStub.h"

using namespace pelicote;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::with_nexhold(
        fuzz::NexholdAnswer::jobs, fuzz::as_text(data, size), [](const ApiInstance& api) {
            api.get_job_ids(fuzz::nexhold_credentials(), DateTime{2024, 1, 1}, std::nullopt);
        });
    return 0;
}
