#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pelicote::dialogue {

// Output read from a child and not yet consumed, held in one anonymous memory mapping.
// Growing moves pages instead of copying bytes (Linux), consumed output is dropped by moving
// an offset, and take() copies bytes into a string while handing their pages back, so that
// holding n bytes costs about n bytes of memory at every moment, even while they are taken.
class OutputBuffer {
  public:
    OutputBuffer();
    ~OutputBuffer();
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;

    // The bytes not yet consumed. Valid until the next call that is not const.
    std::string_view data() const { return {base_ + begin_, end_ - begin_}; }
    size_t size() const { return end_ - begin_; }

    // Free space of at least `at_least` bytes right after data(), for a read to fill; the
    // bytes already held keep their content. Fails with an Error when memory runs out.
    struct Room {
        char* bytes;
        size_t size;
    };
    Room room(size_t at_least);
    // The first `n` bytes of the last room() now hold output.
    void commit(size_t n) { end_ += n; }

    // Drops the first `n` bytes of data().
    void consume(size_t n);
    // Returns the first `n` bytes of data() and consumes them.
    std::string take(size_t n);
    // Drops everything held.
    void clear() { consume(size()); }
    // Drops everything held and gives its memory back.
    void release();

    // Adds `bytes` after data().
    void append(std::string_view bytes);
    // Drops all but the first `n` bytes of data().
    void keep_first(size_t n) { end_ = begin_ + n; }
    void swap(OutputBuffer& other) noexcept;

  private:
    void compact();
    void grow(size_t min_capacity);
    void shrink();
    void release_below(size_t offset);
    void release_above(size_t offset);

    char* base_ = nullptr;
    size_t capacity_ = 0;
    size_t begin_ = 0;     // first byte not consumed
    size_t end_ = 0;       // end of the bytes held
    size_t released_ = 0;  // pages below this offset have been given back
};

}  // namespace pelicote::dialogue
