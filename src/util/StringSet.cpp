#include "util/StringSet.h"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>

#include "util/Error.h"

namespace pelicote {

namespace {

// Lookups are done in batches: first every slot of the batch is requested from memory, then
// every candidate string, then the comparisons run on what has arrived. With a table far
// larger than the caches this overlaps the misses instead of waiting for them one by one.
constexpr std::size_t BATCH = 32;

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

StringSet::StringSet(std::span<const std::string_view> strings) : strings_(strings) {
    if (strings.size() >= std::numeric_limits<std::uint32_t>::max())
        throw Error("Too many strings for a string set");
    slots_.resize(capacity_for(strings.size()));
    mask_ = slots_.size() - 1;
    std::array<std::uint64_t, BATCH> hashes;
    for (std::size_t start = 0; start < strings.size(); start += BATCH) {
        const std::size_t count = std::min(BATCH, strings.size() - start);
        for (std::size_t i = 0; i < count; ++i) {
            hashes[i] = hash_of(strings[start + i]);
            __builtin_prefetch(&slots_[hashes[i] & mask_], 1);
        }
        for (std::size_t i = 0; i < count; ++i) insert(start + i, hashes[i]);
    }
}

void StringSet::insert(std::size_t index, std::uint64_t hash) {
    Slot& slot = slots_[find(strings_[index], hash)];
    if (slot.index_plus_one == 0) slot = {static_cast<std::uint32_t>(index + 1), tag_of(hash)};
}

std::size_t StringSet::find(std::string_view s, std::uint64_t hash) const {
    std::uint32_t tag = tag_of(hash);
    for (std::size_t pos = hash & mask_;; pos = (pos + 1) & mask_) {
        const Slot& slot = slots_[pos];
        if (slot.index_plus_one == 0) return pos;
        if (slot.tag == tag && strings_[slot.index_plus_one - 1] == s) return pos;
    }
}

bool StringSet::contains(std::string_view s) const {
    return slots_[find(s, hash_of(s))].index_plus_one != 0;
}

void StringSet::contains_each(std::span<const std::string_view> items,
                              std::vector<char>& found) const {
    found.resize(items.size());
    std::array<std::uint64_t, BATCH> hashes;
    for (std::size_t start = 0; start < items.size(); start += BATCH) {
        const std::size_t count = std::min(BATCH, items.size() - start);
        for (std::size_t i = 0; i < count; ++i) {
            hashes[i] = hash_of(items[start + i]);
            __builtin_prefetch(&slots_[hashes[i] & mask_]);
        }
        for (std::size_t i = 0; i < count; ++i) {
            const Slot& slot = slots_[hashes[i] & mask_];
            if (slot.index_plus_one != 0 && slot.tag == tag_of(hashes[i]))
                __builtin_prefetch(strings_[slot.index_plus_one - 1].data());
        }
        for (std::size_t i = 0; i < count; ++i)
            found[start + i] = slots_[find(items[start + i], hashes[i])].index_plus_one != 0;
    }
}

}  // namespace pelicote
