#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "DBCredentials/Credentials.h"
#include "Pelicote/pieces/AgedPieces.h"
#include "Pelicote/pieces/JobMap.h"
#include "Pelicote/pieces/PrunePreview.h"
#include "util/TextArena.h"

namespace pelicote {

// The handles that RMAN's repository (the catalog and the source's control file) records as
// expired or unavailable: the aged pieces RMAN can be asked to delete. Asked for only in prune
// mode when a piece is aged; a failure fails the source.
using RecordedPieces = std::function<TextList()>;

// What one ageing did.
struct AgeingSummary {
    std::size_t pieces = 0;    // aged pieces, every occurrence
    std::size_t deleted = 0;   // prune: aged pieces that RMAN confirmed deleted
    std::size_t unknown = 0;   // prune: aged pieces of which RMAN's repository has no record
    std::size_t jobs = 0;      // the jobs that held the aged pieces
    std::size_t withheld = 0;  // candidates held back as still available
    std::string file;          // the report, or RMAN's transcript; empty when RMAN did not run
    std::string unknown_file;  // prune: the list of the unknown pieces, if any
    // report: what a prune would do with the aged pieces, when there were any
    std::optional<PrunePreview> preview;
};

// The line that tells what one ageing of source `sid` did. Report: "Source X: 3000 aged pieces
// in 20 jobs written to <path>", then, when the preview is set, "; RMAN records 2998 as
// UNAVAILABLE (a prune would delete them), 0 as EXPIRED (RMAN would keep them), 2 not at all".
// Prune: "Source X: RMAN deleted 2998 of 3000 aged pieces in 20 jobs (transcript <path>)", then
// "; N unknown to RMAN, listed in <path>" when there were any. Either ends in "; N withheld as
// still available" when there were any.
std::string summary_line(const std::string& sid, const AgeingSummary& summary, bool prune);

// Removes through RMAN the aged pieces (find_aged_pieces) that its repository records (prune),
// or writes them all by job to a CSV report. Logs a WARNING naming withheld candidates. In prune
// mode the pieces RMAN's repository has no record of are logged and written, by job, to a CSV
// beside RMAN's transcript; a named piece that RMAN's transcript does not confirm deleted fails
// the source ("RMAN deleted N of M aged pieces. Check logs for more details.").
AgeingSummary age_backup_pieces(const AgedPieces& aged, const RecordedPieces& recorded,
                                const Credentials& credentials, std::size_t source_num, bool prune,
                                const std::optional<std::string>& output_directory,
                                const std::string& authfile);

}  // namespace pelicote
