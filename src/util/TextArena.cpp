#include "util/TextArena.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "util/Error.h"

namespace pelicote {

namespace {

// Blocks grow from the first, enough for the many small lists, to a huge page each for the few
// that hold millions of handles: those cost one page fault per block.
constexpr std::size_t FIRST_BLOCK = 64 << 10;
constexpr std::size_t LARGEST_BLOCK = 2 << 20;
// A text larger than this gets a block of its own, so that it never wastes the rest of one.
constexpr std::size_t OWN_BLOCK = FIRST_BLOCK / 4;

}  // namespace

char* TextArena::room_for(std::size_t size) {
    if (size > OWN_BLOCK) return blocks_.emplace_back(pages::allocate(size)).get();
    if (size > left_) {
        block_size_ = block_size_ ? std::min(2 * block_size_, LARGEST_BLOCK) : FIRST_BLOCK;
        free_ = blocks_.emplace_back(pages::allocate(block_size_)).get();
        left_ = block_size_;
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
    other.block_size_ = 0;
}

TextList::TextList(std::initializer_list<std::string_view> texts) {
    for (std::string_view text : texts) push_back(text);
}

char* TextList::room_for(std::size_t size) {
    if (!blocks_.empty() && size <= blocks_.back().capacity - blocks_.back().used) {
        Block& last = blocks_.back();
        last.used += size;
        return last.bytes.get() + last.used - size;
    }
    if (blocks_.size() == MAX_BLOCKS) throw Error("Too many texts for one list");
    block_size_ = block_size_ ? std::min(2 * block_size_, LARGEST_BLOCK) : FIRST_BLOCK;
    // A text larger than a block gets one of its own: it starts at offset 0, as a Ref needs.
    const std::size_t capacity = std::max(block_size_, size);
    Block& block = blocks_.emplace_back(Block{pages::allocate(capacity), size, capacity});
    return block.bytes.get();
}

void TextList::push_back(std::string_view text) {
    const auto length = static_cast<std::uint32_t>(text.size());
    if (length != text.size()) throw Error("A text too long for a text list");
    char* room = room_for(sizeof length + text.size());
    std::memcpy(room, &length, sizeof length);
    std::memcpy(room + sizeof length, text.data(), text.size());
    ++count_;
}

std::string_view TextList::at(Ref ref) const {
    const char* text = static_cast<const char*>(address(ref));
    std::uint32_t length;
    std::memcpy(&length, text, sizeof length);
    return {text + sizeof length, length};
}

void TextList::append(TextList&& other) {
    if (blocks_.size() + other.blocks_.size() > MAX_BLOCKS)
        throw Error("Too many texts for one list");
    blocks_.insert(blocks_.end(), std::make_move_iterator(other.blocks_.begin()),
                   std::make_move_iterator(other.blocks_.end()));
    count_ += other.count_;
    other.blocks_.clear();
    other.count_ = 0;
    other.block_size_ = 0;
}

TextList::const_iterator& TextList::const_iterator::operator++() {
    offset_ += sizeof(std::uint32_t) + (**this).size();
    settle();
    return *this;
}

void TextList::const_iterator::settle() {
    while (block_ < list_->blocks_.size() && offset_ == list_->blocks_[block_].used) {
        ++block_;
        offset_ = 0;
    }
}

}  // namespace pelicote
