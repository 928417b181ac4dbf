// The agent tool's listing file: read as it comes, or refused with our own error.
#include "FuzzSupport.h"
#include "Pelicote/pieces/PieceListing.h"
#include "util/Csv.h"
#include "util/Error.h"

using namespace pelicote;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    try {
        DvListing result =
            read_dv_listing(csv::Reader(std::string(text)), "QuennixHandles.csv", StringSet());
        fuzz::check(result.jobs.has_value() == result.db_id.has_value() &&
                        result.db_id.has_value() == result.db_name.has_value(),
                    "a listing with only some of jobs, identifier and name", text);
    } catch (const Error&) {
    }
    return 0;
}
