#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

namespace pelicote {

// Copies of texts kept back to back in a few large blocks: a million short texts cost their
// bytes and a handful of allocations, not one allocation each. A view that keep() returns stays
// valid and unchanged until the arena goes; moving the arena (or adopting it into another)
// keeps it valid. Move-only.
class TextArena {
  public:
    TextArena() = default;
    TextArena(TextArena&&) noexcept = default;
    TextArena& operator=(TextArena&&) noexcept = default;
    TextArena(const TextArena&) = delete;
    TextArena& operator=(const TextArena&) = delete;

    // A copy of `text` in the arena.
    std::string_view keep(std::string_view text);

    // Takes over `other`'s blocks, so that views into them live as long as this arena.
    void adopt(TextArena&& other);

  private:
    char* room_for(std::size_t size);

    std::vector<std::unique_ptr<char[]>> blocks_;
    char* free_ = nullptr;
    std::size_t left_ = 0;
    // Blocks grow from 4 KiB to 1 MiB, doubling, so that an arena of a few texts costs a few
    // KiB, not a MiB.
    std::size_t next_block_ = 4096;
};

// A list of texts, in the order added, each kept in the list's own arena and read as a view
// that lives as long as the list. Move-only.
class TextList {
  public:
    using value_type = std::string_view;
    using const_iterator = std::vector<std::string_view>::const_iterator;

    TextList() = default;
    TextList(std::initializer_list<std::string_view> texts);

    void push_back(std::string_view text) { views_.push_back(arena_.keep(text)); }
    // Appends `other`'s texts without copying their bytes, and leaves `other` empty.
    void append(TextList&& other);

    bool empty() const { return views_.empty(); }
    std::size_t size() const { return views_.size(); }
    std::string_view operator[](std::size_t i) const { return views_[i]; }
    const std::vector<std::string_view>& views() const { return views_; }
    const_iterator begin() const { return views_.begin(); }
    const_iterator end() const { return views_.end(); }

  private:
    TextArena arena_;
    std::vector<std::string_view> views_;
};

}  // namespace pelicote
