#include "Pelicote/prune/DeletionAccount.h"

#include <unordered_set>

#include "util/StringSet.h"

namespace pelicote {

std::size_t RepositorySplit::unknown_count() const {
    std::size_t n = 0;
    for (const auto& row : unknown) n += row.handles.size();
    return n;
}

RepositorySplit split_by_repository(const AgedPieces& aged, const TextList& recorded) {
    const StringSet known(recorded.views());
    std::unordered_set<std::string_view> named_already;
    RepositorySplit split;
    for (const auto& row : aged.rows) {
        JobRow unknown{row.job_id, {}};
        for (std::string_view handle : row.handles) {
            if (!known.contains(handle))
                unknown.handles.push_back(handle);
            else if (named_already.insert(handle).second)
                split.named.push_back(handle);
        }
        if (!unknown.handles.empty()) split.unknown.push_back(std::move(unknown));
    }
    return split;
}

DeletionAccount account_deletions(const AgedPieces& aged,
                                  const std::vector<std::string_view>& named,
                                  const RmanReport& report) {
    const StringSet confirmed(report.confirmed.views());
    DeletionAccount account;
    account.aged = aged.count();
    for (const auto& row : aged.rows)
        for (std::string_view handle : row.handles) account.deleted += confirmed.contains(handle);
    for (std::string_view handle : named)
        if (!confirmed.contains(handle)) account.unconfirmed.push_back(handle);
    return account;
}

}  // namespace pelicote
