#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "util/Pages.h"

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

    std::vector<pages::Block> blocks_;
    char* free_ = nullptr;
    std::size_t left_ = 0;
    std::size_t block_size_ = 0;  // of the latest shared block
};

// A list of texts, in the order added, held back to back in the list's own blocks, each after
// its length: a text costs its bytes and four more, and no view is held per text. A text is
// read in order through the iterators, or by the Ref of where it lies. Move-only.
class TextList {
  public:
    // Where a text lies: its block and its offset in the block.
    using Ref = std::uint32_t;
    // More blocks than this would not fit a Ref (nor leave Ref + 1 room in 32 bits).
    static constexpr std::size_t MAX_BLOCKS = (std::size_t(1) << 11) - 1;

    class const_iterator {
      public:
        using value_type = std::string_view;
        using reference = std::string_view;
        using pointer = void;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::forward_iterator_tag;

        const_iterator() = default;
        std::string_view operator*() const { return list_->at(ref()); }
        const_iterator& operator++();
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const const_iterator&) const = default;
        Ref ref() const { return static_cast<Ref>(block_ << OFFSET_BITS | offset_); }

      private:
        friend class TextList;
        const_iterator(const TextList* list, std::size_t block) : list_(list), block_(block) {
            settle();
        }
        void settle();  // past the end of a block, to the next one's start

        const TextList* list_ = nullptr;
        std::size_t block_ = 0;
        std::size_t offset_ = 0;
    };
    using value_type = std::string_view;

    TextList() = default;
    TextList(std::initializer_list<std::string_view> texts);
    // A list moved from is left empty.
    TextList(TextList&& other) noexcept { *this = std::move(other); }
    TextList& operator=(TextList&& other) noexcept {
        blocks_ = std::exchange(other.blocks_, {});
        count_ = std::exchange(other.count_, 0);
        block_size_ = std::exchange(other.block_size_, 0);
        return *this;
    }

    // Fails with an Error once the list would need more than MAX_BLOCKS blocks.
    void push_back(std::string_view text);
    // Appends `other`'s texts without copying their bytes, and leaves `other` empty.
    void append(TextList&& other);

    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    std::string_view at(Ref ref) const;
    // Where the text at `ref` begins in memory, without reading it: for a prefetch.
    const void* address(Ref ref) const {
        return blocks_[ref >> OFFSET_BITS].bytes.get() + (ref & ((1u << OFFSET_BITS) - 1));
    }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, blocks_.size()}; }
    // The list as what a StringSet is built over: StringSet(list.views()).
    const TextList& views() const { return *this; }

  private:
    static constexpr std::size_t OFFSET_BITS = 21;  // a block's texts start below 2 MiB
    struct Block {
        pages::Block bytes;
        std::size_t used = 0;
        std::size_t capacity = 0;
    };
    char* room_for(std::size_t size);

    std::vector<Block> blocks_;
    std::size_t count_ = 0;
    std::size_t block_size_ = 0;  // of the latest block of shared room
};

}  // namespace pelicote
