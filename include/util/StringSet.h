#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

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
    // An empty set.
    StringSet() : StringSet(std::span<const std::string_view>()) {}

    bool contains(std::string_view s) const;

    // Sets found[i] to contains(items[i]) for every item (resizing `found`); faster than one
    // contains() after another for many strings.
    void contains_each(std::span<const std::string_view> items, std::vector<char>& found) const;

  private:
    struct Slot {
        std::uint32_t index_plus_one = 0;  // 0: empty
        std::uint32_t tag = 0;             // high half of the hash, to skip most comparisons
    };
    void insert(std::size_t index, std::uint64_t hash);
    // The slot where the search for a string of `hash` starts.
    std::size_t home_of(std::uint64_t hash) const;
    // Position of the slot holding `s`, or of the empty slot where it belongs.
    std::size_t find(std::string_view s, std::uint64_t hash) const;

    std::span<const std::string_view> strings_;
    std::vector<Slot> slots_;
};

}  // namespace pelicote
