#include "util/Pages.h"

#include <windows.h>

#include <new>

namespace pelicote::pages {

void Release::operator()(char* block) const {
    ::VirtualFree(block, 0, MEM_RELEASE);
}

// Committed pages are zeroes and take memory only once touched. Large pages would need a
// privilege that a DBA's account seldom holds.
Block allocate(std::size_t size) {
    if (size == 0) return Block();
    void* p = ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!p) throw std::bad_alloc();
    return Block(static_cast<char*>(p), Release{size});
}

}  // namespace pelicote::pages
