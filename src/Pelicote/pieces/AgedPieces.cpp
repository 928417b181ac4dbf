#include "Pelicote/pieces/AgedPieces.h"

#include <fmt/format.h>

#include <algorithm>

#include "Pelicote/site/Installation.h"
#include "util/StringSet.h"

namespace pelicote {

namespace {

// Each job with at least one candidate, with its candidates.
std::vector<JobRow> candidate_rows(const JobMap& candidates) {
    std::vector<JobRow> rows;
    for (const auto& [job_id, handles] : candidates)
        if (!handles.empty()) rows.push_back({job_id, handles});
    return rows;
}

// Moves the aged handles that `available` holds from their rows to `aged.withheld`, and drops
// the rows left without a handle.
void withhold_available(AgedPieces& aged, const TextList& available) {
    if (available.empty()) return;
    const StringSet set(available.views());
    for (auto& row : aged.rows) {
        std::erase_if(row.handles, [&](std::string_view handle) {
            if (!set.contains(handle)) return false;
            aged.withheld.push_back(handle);
            return true;
        });
    }
    std::erase_if(aged.rows, [](const JobRow& row) { return row.handles.empty(); });
}

std::string printable(std::string_view handle) {
    const bool plain = std::none_of(handle.begin(), handle.end(),
                                    [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    return plain ? std::string(handle) : fmt::format("{:?}", handle);
}

}  // namespace

std::vector<std::string_view> AgedPieces::handles() const {
    std::vector<std::string_view> all;
    all.reserve(count());
    for (const auto& row : rows) all.insert(all.end(), row.handles.begin(), row.handles.end());
    return all;
}

std::size_t AgedPieces::count() const {
    std::size_t n = 0;
    for (const auto& row : rows) n += row.handles.size();
    return n;
}

AgedPieces find_aged_pieces(const JobMap& candidates, const StillAvailable& still_available) {
    logger.debug("Gathering list of aged Oracle backup pieces");
    AgedPieces aged{candidate_rows(candidates), {}};
    if (!aged.rows.empty()) withhold_available(aged, still_available());
    return aged;
}

std::string name_handles(const std::vector<std::string_view>& handles, std::size_t limit) {
    std::string named;
    for (std::size_t i = 0; i < handles.size() && i < limit; ++i)
        named += (i ? ", " : "") + printable(handles[i]);
    return named;
}

std::string count_pieces(std::size_t n) {
    return fmt::format("{} {}", n, n == 1 ? "piece" : "pieces");
}

}  // namespace pelicote
