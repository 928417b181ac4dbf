#pragma once

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace pelicote {

// Nexhold job id to that job's piece handles, in the order the listing gave the jobs. Putting a
// job id again replaces its whole list and keeps its first position.
class JobMap {
public:
    using Entry = std::pair<std::string, std::vector<std::string>>;

    void put(std::string job_id, std::vector<std::string> handles) {
        auto [it, inserted] = index_.try_emplace(job_id, entries_.size());
        if (inserted) {
            entries_.emplace_back(std::move(job_id), std::move(handles));
        } else {
            entries_[it->second].second = std::move(handles);
        }
    }

    bool empty() const { return entries_.empty(); }
    size_t size() const { return entries_.size(); }
    std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
    std::vector<Entry>::const_iterator end() const { return entries_.end(); }

private:
    std::vector<Entry> entries_;
    std::unordered_map<std::string, size_t> index_;
};

}  // namespace pelicote
