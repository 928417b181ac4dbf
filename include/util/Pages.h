#pragma once

#include <cstddef>
#include <memory>

namespace pelicote::pages {

struct Release {
    std::size_t size = 0;
    void operator()(char* block) const;
};

// Memory straight from the system, given back to it when the block goes.
using Block = std::unique_ptr<char[], Release>;

// `size` bytes of zeroes, of which a page costs memory only once it is touched. Where the
// system has them, a block of 2 MiB or more lies in huge pages: a first touch of fresh memory
// costs one fault per 2 MiB rather than one per 4 KiB, which for a million handles is most of
// the cost of holding them. Throws std::bad_alloc when the system has no room.
Block allocate(std::size_t size);

}  // namespace pelicote::pages
