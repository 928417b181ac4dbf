#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "Pelicote/pieces/AgedPieces.h"
#include "Pelicote/prune/RmanTranscript.h"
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

    std::size_t unknown_count() const;
};

// Splits `aged` by `recorded`, the handles that RMAN's repository records as expired or
// unavailable.
RepositorySplit split_by_repository(const AgedPieces& aged, const TextList& recorded);

// What RMAN did with the pieces it was asked to delete.
struct DeletionAccount {
    std::size_t aged = 0;     // aged pieces, every occurrence
    std::size_t deleted = 0;  // aged pieces whose handle RMAN confirmed deleted
    // The named handles that RMAN did not confirm, in the order they were named.
    std::vector<std::string_view> unconfirmed;
};

// Counts the aged pieces of `aged` that `report` confirms deleted, and the handles of `named`
// that it does not.
DeletionAccount account_deletions(const AgedPieces& aged,
                                  const std::vector<std::string_view>& named,
                                  const RmanReport& report);

}  // namespace pelicote
