#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "Pelicote/pieces/AgedPieces.h"
#include "Pelicote/prune/RmanTranscript.h"
#include "util/StringSet.h"
#include "util/TextArena.h"

namespace pelicote {

// The aged pieces of one source split by what RMAN's repository records of them.
struct RepositorySplit {
    // The aged handles that the repository records, each once, in collection order: the pieces
    // RMAN is asked to delete.
    std::vector<std::string_view> named;
    // The jobs' aged handles that the repository has no record of (every occurrence): RMAN
    // cannot name them, so they are left to the DBA.
    std::vector<JobRow> unknown;
};

// Splits `aged` by `recorded`, the handles that RMAN's repository records as expired or
// unavailable.
RepositorySplit split_by_repository(const AgedPieces& aged, const TextList& recorded);

// The number of handles in `rows`.
std::size_t count_handles(const std::vector<JobRow>& rows);

// Where every aged piece of a prune ended, every occurrence counted. The views point into the
// job map and the RMAN report the account was made from.
struct DeletionAccount {
    std::size_t aged = 0;       // aged pieces
    std::size_t confirmed = 0;  // of them, those RMAN confirmed deleted
    // Of those, the ones the Nexhold no longer lists: the only ones that count as deleted. Zero
    // when the Nexhold could not be asked.
    std::size_t deleted = 0;
    bool proven = false;  // the Nexhold's listing after RMAN was read
    // RMAN kept them: EXPIRED in its records yet found on the media (RMAN-06207).
    std::vector<JobRow> kept;
    // RMAN's repository has no record of them.
    std::vector<JobRow> unknown;
    // RMAN refused them with an error, never reached them, or confirmed them while the Nexhold
    // still lists them (or could not be asked).
    std::vector<JobRow> not_deleted;
    // The handles RMAN confirmed that the Nexhold still lists, each once.
    std::vector<std::string_view> contradicted;
};

// Accounts for `aged` from the split, what RMAN reported, and `still_listed`: those of the
// confirmed handles that the Nexhold's listing after RMAN still holds, or nothing when the
// Nexhold could not be asked.
DeletionAccount account_deletions(const AgedPieces& aged, const RepositorySplit& split,
                                  const RmanReport& report,
                                  const std::optional<StringSet>& still_listed);

}  // namespace pelicote
