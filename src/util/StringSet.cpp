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

// The low half: the slot comes from the high bits (home_of).
std::uint32_t tag_of(std::uint64_t hash) {
    return static_cast<std::uint32_t>(hash);
}

// At most three quarters full: the 32-bit tags keep the longer probe runs of such a load cheap,
// and the table, the largest part of the ageing's memory after the handles themselves, stays
// small.
std::size_t capacity_for(std::size_t n) {
    return n + n / 3 + 8;
}

}  // namespace

void StringSet::allocate(std::size_t count) {
    if (count >= std::numeric_limits<std::uint32_t>::max())
        throw Error("Too many strings for a string set");
    slot_count_ = capacity_for(count);
    block_ = pages::allocate(slot_count_ * sizeof(Slot));
    slots_ = reinterpret_cast<Slot*>(block_.get());
}

template <class At>
void StringSet::insert_all(std::size_t count, At at) {
    std::array<std::uint64_t, BATCH> hashes;
    std::array<std::pair<std::uint32_t, std::string_view>, BATCH> batch;
    for (std::size_t start = 0; start < count; start += BATCH) {
        const std::size_t n = std::min(BATCH, count - start);
        for (std::size_t i = 0; i < n; ++i) {
            batch[i] = at(start + i);
            hashes[i] = hash_of(batch[i].second);
            __builtin_prefetch(&slots_[home_of(hashes[i])], 1);
        }
        for (std::size_t i = 0; i < n; ++i) insert(batch[i].first, batch[i].second, hashes[i]);
    }
}

StringSet::StringSet(std::span<const std::string_view> strings) : strings_(strings) {
    allocate(strings.size());
    insert_all(strings.size(),
               [&](std::size_t i) { return std::pair(static_cast<std::uint32_t>(i), strings[i]); });
}

StringSet::StringSet(const TextList& list) : list_(&list) {
    allocate(list.size());
    auto it = list.begin();
    insert_all(list.size(), [&](std::size_t) {
        auto text = std::pair(it.ref(), *it);
        ++it;
        return text;
    });
}

void StringSet::insert(std::uint32_t key, std::string_view s, std::uint64_t hash) {
    Slot& slot = slots_[find(s, hash)];
    if (slot.index_plus_one == 0) slot = {key + 1, tag_of(hash)};
}

std::string_view StringSet::string_of(const Slot& slot) const {
    return list_ ? list_->at(slot.index_plus_one - 1) : strings_[slot.index_plus_one - 1];
}

std::size_t StringSet::find(std::string_view s, std::uint64_t hash) const {
    std::uint32_t tag = tag_of(hash);
    for (std::size_t pos = home_of(hash);; pos = pos + 1 == slot_count_ ? 0 : pos + 1) {
        const Slot& slot = slots_[pos];
        if (slot.index_plus_one == 0) return pos;
        if (slot.tag == tag && string_of(slot) == s) return pos;
    }
}

std::size_t StringSet::home_of(std::uint64_t hash) const {
    // Maps the hash onto any table size without a division.
    __extension__ typedef unsigned __int128 Wide;
    return static_cast<std::size_t>((static_cast<Wide>(hash) * slot_count_) >> 64);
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
            __builtin_prefetch(&slots_[home_of(hashes[i])]);
        }
        for (std::size_t i = 0; i < count; ++i) {
            const Slot& slot = slots_[home_of(hashes[i])];
            if (slot.index_plus_one != 0 && slot.tag == tag_of(hashes[i]))
                __builtin_prefetch(list_ ? list_->address(slot.index_plus_one - 1)
                                         : strings_[slot.index_plus_one - 1].data());
        }
        for (std::size_t i = 0; i < count; ++i)
            found[start + i] = slots_[find(items[start + i], hashes[i])].index_plus_one != 0;
    }
}

}  // namespace pelicote
