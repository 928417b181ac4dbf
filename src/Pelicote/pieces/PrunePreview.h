#pragma once

#include <cstddef>

#include "Pelicote/pieces/AgedPieces.h"
#include "util/TextArena.h"

namespace pelicote {

// The handles that RMAN's repository (the catalog and the source's control file) records as no
// longer available, by status.
struct RepositoryRecords {
    TextList unavailable;
    TextList expired;
};

// What a prune would do with a source's aged pieces, by what RMAN's repository records of
// them; every occurrence counts, so the three add up to the aged pieces.
struct PrunePreview {
    std::size_t unavailable = 0;  // RMAN would delete them
    std::size_t expired = 0;      // still on the Nexhold, so RMAN would keep them
    std::size_t unrecorded = 0;   // RMAN cannot name them: left to the DBA
};

// Counts `aged` by `records`. A piece recorded both ways counts as expired: the preview never
// promises a deletion that RMAN may refuse.
PrunePreview preview_prune(const AgedPieces& aged, const RepositoryRecords& records);

}  // namespace pelicote
