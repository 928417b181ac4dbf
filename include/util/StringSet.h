#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "util/Pages.h"
#include "util/TextArena.h"

namespace pelicote {

// A fixed set over a list of strings that it does not own: built once in time linear in the
// list, then looked up by exact byte comparison in constant expected time. Open addressing with
// one 8-byte slot per string: for a million handles a third of the memory of a node-based
// std::unordered_set, and lookups that touch one cache line rather than chase a node.
class StringSet {
  public:
    // Indexes `strings`, which must outlive the set and stay unchanged while it is used.
    // Fails with an Error for a list of 2^32 - 1 strings or more.
    explicit StringSet(std::span<const std::string_view> strings);
    // Indexes the texts of `list` by where they lie, which costs no view per text. The list
    // must outlive the set and stay unchanged while it is used.
    explicit StringSet(const TextList& list);
    // An empty set.
    StringSet() : StringSet(std::span<const std::string_view>()) {}

    bool contains(std::string_view s) const;

    // Sets found[i] to contains(items[i]) for every item (resizing `found`); faster than one
    // contains() after another for many strings.
    void contains_each(std::span<const std::string_view> items, std::vector<char>& found) const;

  private:
    struct Slot {
        std::uint32_t index_plus_one = 0;  // the string's index or the text's Ref, + 1; 0: empty
        std::uint32_t tag = 0;             // high half of the hash, to skip most comparisons
    };
    void allocate(std::size_t count);
    // Inserts each string that `at` names, one per position of [0, count): its key and text.
    template <class At>
    void insert_all(std::size_t count, At at);
    void insert(std::uint32_t key, std::string_view s, std::uint64_t hash);
    std::string_view string_of(const Slot& slot) const;
    // The slot where the search for a string of `hash` starts.
    std::size_t home_of(std::uint64_t hash) const;
    // Position of the slot holding `s`, or of the empty slot where it belongs.
    std::size_t find(std::string_view s, std::uint64_t hash) const;

    std::span<const std::string_view> strings_;
    const TextList* list_ = nullptr;  // set: the slots hold Refs into it
    // Zeroes from the system, which are empty slots: no pass to fill them, and a page costs
    // memory only when a string lands in it.
    pages::Block block_;
    Slot* slots_ = nullptr;
    std::size_t slot_count_ = 0;
};

}  // namespace pelicote
