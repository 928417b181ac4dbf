#include "util/Pages.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace pelicote::pages {

namespace {

constexpr std::size_t HUGE_PAGE = std::size_t(2) << 20;

}  // namespace

void Release::operator()(char* block) const {
    ::munmap(block, size);
}

Block allocate(std::size_t size) {
    if (size == 0) return Block();
    if (size < HUGE_PAGE) {
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        return Block(static_cast<char*>(p), Release{size});
    }
    // A huge page must start on a 2 MiB boundary: map more, then give back the ends.
    size = (size + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    void* p = ::mmap(nullptr, size + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                     -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    char* start = static_cast<char*>(p);
    char* aligned = reinterpret_cast<char*>(
        (reinterpret_cast<std::uintptr_t>(start) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1));
    if (aligned > start) ::munmap(start, static_cast<std::size_t>(aligned - start));
    ::munmap(aligned + size, HUGE_PAGE - static_cast<std::size_t>(aligned - start));
#ifdef MADV_HUGEPAGE
    ::madvise(aligned, size, MADV_HUGEPAGE);  // advice only: without huge pages, small ones
#endif
    return Block(aligned, Release{size});
}

}  // namespace pelicote::pages
