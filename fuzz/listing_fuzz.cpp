// The agent tool's listing file: read as it comes, or refused with our own error.
#include "FuzzSupport.h"
#include "Pelicote/PieceListing.h"
#include "util/Error.h"

using namespace pelicote;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::ScratchFile listing("QuennixHandles.csv");
    const std::string_view text = fuzz::as_text(data, size);
    listing.write(text);
    try {
        DvListing result = read_dv_listing(listing.path(), StringSet());
        fuzz::check(result.jobs.has_value() == result.db_id.has_value() &&
                        result.db_id.has_value() == result.db_name.has_value(),
                    "a listing with only some of jobs, identifier and name", text);
    } catch (const Error&) {
    }
    return 0;
}
