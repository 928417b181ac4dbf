#include "util/TextArena.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace pelicote {

namespace {

// Large enough that a million handles take a few dozen blocks, small enough that the unused
// tail of the last one does not matter.
constexpr std::size_t BLOCK = 1 << 20;
// A text larger than this gets a block of its own, so that it never wastes the rest of one.
constexpr std::size_t OWN_BLOCK = BLOCK / 16;

}  // namespace

char* TextArena::room_for(std::size_t size) {
    // new char[] rather than make_unique: a block's pages stay untouched, and so out of the
    // resident set, until texts are written to them.
    if (size > OWN_BLOCK) return blocks_.emplace_back(new char[size]).get();
    if (size > left_) {
        const std::size_t block = std::max(size, next_block_);
        next_block_ = std::min(2 * next_block_, BLOCK);
        free_ = blocks_.emplace_back(new char[block]).get();
        left_ = block;
    }
    char* room = free_;
    free_ += size;
    left_ -= size;
    return room;
}

std::string_view TextArena::keep(std::string_view text) {
    if (text.empty()) return {};
    char* room = room_for(text.size());
    std::memcpy(room, text.data(), text.size());
    return {room, text.size()};
}

void TextArena::adopt(TextArena&& other) {
    blocks_.insert(blocks_.end(), std::make_move_iterator(other.blocks_.begin()),
                   std::make_move_iterator(other.blocks_.end()));
    other.blocks_.clear();
    other.free_ = nullptr;
    other.left_ = 0;
}

TextList::TextList(std::initializer_list<std::string_view> texts) {
    views_.reserve(texts.size());
    for (std::string_view text : texts) push_back(text);
}

void TextList::append(TextList&& other) {
    arena_.adopt(std::move(other.arena_));
    // Onto an empty list the other's views are taken over: copying them would hold a second
    // array of a million views while the first is still there.
    if (views_.empty())
        views_.swap(other.views_);
    else
        views_.insert(views_.end(), other.views_.begin(), other.views_.end());
    other.views_.clear();
}

}  // namespace pelicote
