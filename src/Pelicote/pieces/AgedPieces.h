#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Pelicote/pieces/JobMap.h"
#include "util/TextArena.h"

namespace pelicote {

// The handles that RMAN still lists as available beyond the catalog's date-range list: the
// catalog's pieces of other dates and the source's control file. Asked for only when there is a
// candidate to check, once the range list is gone; a failure fails the source.
using StillAvailable = std::function<TextList()>;

// One Nexhold job with its aged handles in list order. The views point into the job map the
// row was found in.
struct JobRow {
    std::string_view job_id;
    std::vector<std::string_view> handles;

    bool operator==(const JobRow&) const = default;
};

// One source's aged pieces. The views point into the job map they were found in.
struct AgedPieces {
    // Each job with at least one aged handle, in the map's order.
    std::vector<JobRow> rows;
    // Candidates that RMAN still lists as available, in listing order: neither deleted nor
    // reported.
    std::vector<std::string_view> withheld;

    // The aged handles in collection order, every occurrence.
    std::vector<std::string_view> handles() const;
    std::size_t count() const;
};

// The handles of `candidates` (a listing read against the catalog's list, read_dv_listing) less
// those that `still_available` holds, which is called only when there is a candidate.
AgedPieces find_aged_pieces(const JobMap& candidates, const StillAvailable& still_available);

// The first `limit` of `handles` joined with ", " for a log record; a handle with a control
// character is quoted and escaped, so that it cannot break the record into lines of its own.
std::string name_handles(const std::vector<std::string_view>& handles, std::size_t limit = 5);

// "1 piece" or "N pieces".
std::string count_pieces(std::size_t n);

}  // namespace pelicote
