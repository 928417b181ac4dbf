#include "Pelicote/prune/DeletionAccount.h"

#include <unordered_set>

namespace pelicote {

namespace {

// Appends `handle` to the row of `job_id` at the end of `rows`, starting that row if needed.
void add_to_row(std::vector<JobRow>& rows, std::string_view job_id, std::string_view handle) {
    if (rows.empty() || rows.back().job_id.data() != job_id.data()) rows.push_back({job_id, {}});
    rows.back().handles.push_back(handle);
}

}  // namespace

std::size_t count_handles(const std::vector<JobRow>& rows) {
    std::size_t n = 0;
    for (const auto& row : rows) n += row.handles.size();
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

DeletionAccount account_deletions(const AgedPieces& aged, const RepositorySplit& split,
                                  const RmanReport& report,
                                  const std::optional<StringSet>& still_listed) {
    const StringSet named(split.named);
    const StringSet confirmed(report.confirmed);
    const StringSet kept(report.kept);
    DeletionAccount account;
    account.proven = still_listed.has_value();
    account.unknown = split.unknown;
    for (const auto& row : aged.rows) {
        for (std::string_view handle : row.handles) {
            ++account.aged;
            if (!named.contains(handle)) continue;  // unknown, already in its rows
            if (confirmed.contains(handle)) {
                ++account.confirmed;
                if (still_listed && !still_listed->contains(handle)) {
                    ++account.deleted;
                    continue;
                }
            } else if (kept.contains(handle)) {
                add_to_row(account.kept, row.job_id, handle);
                continue;
            }
            add_to_row(account.not_deleted, row.job_id, handle);
        }
    }
    if (still_listed)
        for (std::string_view handle : split.named)
            if (confirmed.contains(handle) && still_listed->contains(handle))
                account.contradicted.push_back(handle);
    return account;
}

}  // namespace pelicote
