#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "DBCredentials/Credentials.h"
#include "Pelicote/pieces/AgedPieces.h"
#include "Pelicote/pieces/JobMap.h"
#include "Pelicote/pieces/PrunePreview.h"
#include "util/Error.h"
#include "util/StringSet.h"
#include "util/TextArena.h"

namespace pelicote {

// The handles that RMAN's repository (the catalog and the source's control file) records as
// expired or unavailable: the aged pieces RMAN can be asked to delete. Asked for only in prune
// mode when a piece is aged; a failure fails the source.
using RecordedPieces = std::function<TextList()>;

// The handles of `asked` that the Nexhold still lists for the source, from a listing made after
// RMAN has run, every occurrence. A failure throws: nothing is proven then.
using StillListed = std::function<TextList(const StringSet& asked)>;

// What one ageing did: the per-source result of a run.
struct AgeingSummary {
    std::size_t pieces = 0;    // aged pieces, every occurrence
    std::size_t jobs = 0;      // the jobs that held the aged pieces
    std::size_t withheld = 0;  // candidates held back as still available
    std::string file;          // the report, or RMAN's transcript; empty when RMAN did not run
    // Prune only: where the aged pieces ended, every occurrence counted.
    std::size_t confirmed = 0;    // RMAN confirmed them deleted
    std::size_t deleted = 0;      // ... and the Nexhold no longer lists them
    bool proven = true;           // false: the Nexhold could not be asked after RMAN
    std::size_t kept = 0;         // RMAN kept them (EXPIRED in its records, found on the media)
    std::size_t unknown = 0;      // RMAN's repository has no record of them
    std::size_t not_deleted = 0;  // refused, never reached, or still on the Nexhold
    // The CSVs beside the transcript that list them by job; empty when there are none.
    std::string kept_file;
    std::string unknown_file;
    std::string not_deleted_file;
    // report: what a prune would do with the aged pieces, when there were any
    std::optional<PrunePreview> preview;
};

// A prune that failed after its account was made (pieces not deleted, or the Nexhold not asked):
// the source fails, and what it did is still known.
class PruneFailure : public Error {
  public:
    PruneFailure(const std::string& message, AgeingSummary done)
        : Error(message), summary(std::move(done)) {}
    AgeingSummary summary;
};

// The line that tells what one ageing of source `sid` did: "Source X: 3000 aged pieces in 20
// jobs written to <path>" (report; then, when the preview is set, "; RMAN records 2998 as
// UNAVAILABLE (a prune would delete them), 0 as EXPIRED (RMAN would keep them), 2 not at all")
// or "Source X: RMAN deleted 2998 of 3000 aged pieces in 20
// jobs (transcript <path>)" (prune), with "; N kept by RMAN, listed in <path>", "; N unknown to
// RMAN, listed in <path>", "; N not deleted, listed in <path>" and "; N withheld as still
// available" when there were any. A prune whose deletions the Nexhold could not confirm says
// "RMAN confirmed N of M aged pieces in J jobs, but the Nexhold could not be asked".
std::string summary_line(const std::string& sid, const AgeingSummary& summary, bool prune);

// Removes through RMAN the aged pieces (find_aged_pieces) that its repository records (prune),
// or writes them all by job to a CSV report. Logs a WARNING naming withheld candidates.
//
// A prune deletes in batches, one RMAN script each, then lists the source's pieces on the
// Nexhold again (`still_listed`): a piece counts as deleted only when RMAN confirmed it and the
// Nexhold no longer lists it. The pieces RMAN kept, those it has no record of and those not
// deleted are listed by job in CSVs beside RMAN's transcript. The source fails ("RMAN deleted N
// of M aged pieces. Check logs for more details.") when a piece was not deleted or the Nexhold
// could not be asked; its numbers line is printed and logged first. Kept and unknown pieces
// leave it complete.
AgeingSummary age_backup_pieces(const AgedPieces& aged, const RecordedPieces& recorded,
                                const StillListed& still_listed, const Credentials& credentials,
                                std::size_t source_num, bool prune,
                                const std::optional<std::string>& output_directory,
                                const std::string& authfile);

}  // namespace pelicote
