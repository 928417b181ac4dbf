#include "Pelicote/pieces/PrunePreview.h"

#include "util/StringSet.h"

namespace pelicote {

PrunePreview preview_prune(const AgedPieces& aged, const RepositoryRecords& records) {
    const StringSet expired(records.expired.views());
    const StringSet unavailable(records.unavailable.views());
    PrunePreview preview;
    for (const auto& row : aged.rows) {
        for (std::string_view handle : row.handles) {
            if (expired.contains(handle))
                ++preview.expired;
            else if (unavailable.contains(handle))
                ++preview.unavailable;
            else
                ++preview.unrecorded;
        }
    }
    return preview;
}

}  // namespace pelicote
