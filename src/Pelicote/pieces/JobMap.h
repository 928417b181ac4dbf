#pragma once

#include <initializer_list>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/TextArena.h"

namespace pelicote {

// Nexhold job id to that job's piece handles, in the order the listing gave the jobs. Putting a
// job id again replaces its whole list and keeps its first position. Ids and handles are views
// into the map's own arena: they hold as long as the map, which is therefore move-only.
class JobMap {
  public:
    using Entry = std::pair<std::string_view, std::vector<std::string_view>>;

    JobMap() = default;
    JobMap(JobMap&&) noexcept = default;
    JobMap& operator=(JobMap&&) noexcept = default;

    void put(std::string_view job_id, std::span<const std::string_view> handles) {
        put_copies(job_id, handles);
    }
    void put(std::string_view job_id, std::initializer_list<std::string_view> handles) {
        put_copies(job_id, handles);
    }

    bool empty() const { return entries_.empty(); }
    size_t size() const { return entries_.size(); }
    std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
    std::vector<Entry>::const_iterator end() const { return entries_.end(); }

  private:
    // A replaced list's bytes stay in the arena: only a listing that repeats a job id pays.
    template <class Handles>
    void put_copies(std::string_view job_id, const Handles& handles) {
        std::vector<std::string_view> kept;
        kept.reserve(handles.size());
        for (std::string_view handle : handles) kept.push_back(arena_.keep(handle));
        if (auto it = index_.find(job_id); it != index_.end()) {
            entries_[it->second].second = std::move(kept);
            return;
        }
        const std::string_view id = arena_.keep(job_id);
        index_.emplace(id, entries_.size());
        entries_.emplace_back(id, std::move(kept));
    }

    TextArena arena_;
    std::vector<Entry> entries_;
    std::unordered_map<std::string_view, size_t> index_;
};

}  // namespace pelicote
