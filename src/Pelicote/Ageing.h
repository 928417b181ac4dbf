#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DBCredentials/Credentials.h"
#include "JobMap.h"
#include "util/Platform.h"
#include "util/TextArena.h"

namespace pelicote {

// The handles that RMAN still lists as available beyond the catalog's date-range list: the
// catalog's pieces of other dates and the source's control file. Asked for only when there is a
// candidate to check, once the range list is gone; a failure fails the source.
using StillAvailable = std::function<TextList()>;

// One source's aged pieces. The views point into the job map they were found in.
struct AgedPieces {
    // Each job with at least one aged handle, in the map's order: its id, then those handles in
    // list order.
    std::vector<std::vector<std::string_view>> rows;
    // Candidates that RMAN still lists as available, in listing order: neither deleted nor
    // reported.
    std::vector<std::string_view> withheld;

    // The aged handles in collection order, as the delete line names them.
    std::vector<std::string_view> handles() const;
    std::size_t count() const;
};

// The handles of `candidates` (a listing read against the catalog's list, read_dv_listing) less
// those that `still_available` holds, which is called only when there is a candidate.
AgedPieces find_aged_pieces(const JobMap& candidates, const StillAvailable& still_available);

// What one ageing did.
struct AgeingSummary {
    std::size_t pieces = 0;    // aged pieces deleted (prune) or reported
    std::size_t jobs = 0;      // the jobs that held them
    std::size_t withheld = 0;  // candidates held back as still available
    std::string file;          // the report, or RMAN's transcript; empty when nothing was aged
};

// The line that tells what one ageing of source `sid` did, e.g. "Source X: 3000 aged pieces in
// 20 jobs written to <path>", with "; N withheld as still available" when any were withheld.
std::string summary_line(const std::string& sid, const AgeingSummary& summary, bool prune);

// Removes the aged pieces (find_aged_pieces) through RMAN (prune) or writes them by job to a
// CSV report. Logs a WARNING naming withheld candidates.
AgeingSummary age_backup_pieces(const AgedPieces& aged, const Credentials& credentials,
                                size_t source_num, bool prune,
                                const std::optional<std::string>& output_directory,
                                const std::string& authfile);

// The five lines of the RMAN script that deletes `aged` through an sbt_tape channel loading
// the media-management library of `os` from `home_dir` (none on Windows). `authfile` is the
// token file's path as given; handles are written between double quotes unchanged. Fails with
// an Error for a handle that holds a double quote or a line break, which no quoting can hold.
std::vector<std::string> rman_script_lines(platform::Os os, std::string_view home_dir,
                                           std::string_view instance, std::string_view authfile,
                                           const std::vector<std::string_view>& aged);

}  // namespace pelicote
