#include "util/StringSet.h"

#include <functional>
#include <limits>

#include "util/Error.h"

namespace pelicote {

namespace {

std::uint64_t hash_of(std::string_view s) {
    return std::hash<std::string_view>{}(s);
}

std::uint32_t tag_of(std::uint64_t hash) {
    return static_cast<std::uint32_t>(hash >> 32);
}

// A power of two at least twice `n`, so that the table stays at most half full.
std::size_t capacity_for(std::size_t n) {
    std::size_t capacity = 8;
    while (capacity < 2 * n) capacity *= 2;
    return capacity;
}

}  // namespace

StringSet::StringSet(const std::vector<std::string>& strings) : strings_(&strings) {
    if (strings.size() >= std::numeric_limits<std::uint32_t>::max())
        throw Error("Too many strings for a string set");
    slots_.resize(capacity_for(strings.size()));
    mask_ = slots_.size() - 1;
    for (std::size_t i = 0; i < strings.size(); ++i) {
        std::uint64_t hash = hash_of(strings[i]);
        Slot& slot = slots_[find(strings[i], hash)];
        if (slot.index_plus_one == 0) slot = {static_cast<std::uint32_t>(i + 1), tag_of(hash)};
    }
}

std::size_t StringSet::find(std::string_view s, std::uint64_t hash) const {
    std::uint32_t tag = tag_of(hash);
    for (std::size_t pos = hash & mask_;; pos = (pos + 1) & mask_) {
        const Slot& slot = slots_[pos];
        if (slot.index_plus_one == 0) return pos;
        if (slot.tag == tag && (*strings_)[slot.index_plus_one - 1] == s) return pos;
    }
}

bool StringSet::contains(std::string_view s) const {
    return slots_[find(s, hash_of(s))].index_plus_one != 0;
}

}  // namespace pelicote
