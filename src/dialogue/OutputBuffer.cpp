#include "dialogue/OutputBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "util/Error.h"

namespace pelicote::dialogue {

namespace {

// Huge pages (2 MiB on x86-64 and arm64) cost one page fault per 2 MiB instead of one per 4 KiB,
// but a huge page is taken whole even for one byte. So the mapping starts SMALL_PAGES_FIRST
// bytes short of a huge-page boundary: the system can only give small pages to a huge page's
// range that the mapping covers in part, so the first output costs only the pages it fills,
// and the kernel is free to use huge pages from there on. The mapping also ends on a boundary:
// a range it covered in part would be filled with small pages and keep them once it grows.
constexpr uintptr_t HUGE_PAGE = 2 * 1024 * 1024;
constexpr size_t SMALL_PAGES_FIRST = 512 * 1024;
// Address space only until written: the small pages, then two huge pages' worth.
constexpr size_t INITIAL_CAPACITY = SMALL_PAGES_FIRST + 2 * HUGE_PAGE;
// A buffer that empties while this large is cut back to its initial size.
constexpr size_t SHRINK_ABOVE = 16 * 1024 * 1024;
// take() hands pages back in whole units of this size: a huge page is freed whole rather than
// split.
constexpr uintptr_t RELEASE_UNIT = HUGE_PAGE;
// A copy this large is worth huge pages.
constexpr size_t HUGE_ABOVE = 4 * 1024 * 1024;

size_t page_size() {
    static const size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

size_t round_up(size_t n, size_t unit) {
    return (n + unit - 1) / unit * unit;
}

// The smallest capacity of at least `n` bytes that ends on a huge-page boundary.
size_t capacity_for(size_t n) {
    return SMALL_PAGES_FIRST +
           round_up(std::max(n, SMALL_PAGES_FIRST) - SMALL_PAGES_FIRST, HUGE_PAGE);
}

// Advice only: where the system has no transparent huge pages nothing changes. Advice on part
// of a mapping splits it in the kernel's books, which mremap() would refuse; so the buffer's own
// mapping is advised whole (see place_mapping) and this is for memory that is never remapped.
void advise_huge_pages(char* start, size_t size) {
#ifdef MADV_HUGEPAGE
    if (size < HUGE_ABOVE) return;
    auto first = (reinterpret_cast<uintptr_t>(start) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    auto last = (reinterpret_cast<uintptr_t>(start) + size) & ~(HUGE_PAGE - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)start;
    (void)size;
#endif
}

// Maps `size` bytes (a capacity_for() value) at an address SMALL_PAGES_FIRST short of a
// huge-page boundary, with `protection`: a larger mapping is made and its spare ends are cut.
char* place_mapping(size_t size, int protection) {
    size_t spare = HUGE_PAGE;
    void* p = ::mmap(nullptr, size + spare, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw_system_error("mmap");
    auto first = reinterpret_cast<uintptr_t>(p);
    uintptr_t start = round_up(first + SMALL_PAGES_FIRST, HUGE_PAGE) - SMALL_PAGES_FIRST;
    if (start > first) ::munmap(p, start - first);
    if (first + spare > start)
        ::munmap(reinterpret_cast<char*>(start + size), first + spare - start);
    return reinterpret_cast<char*>(start);
}

char* map_pages(size_t size) {
    char* p = place_mapping(size, PROT_READ | PROT_WRITE);
#ifdef MADV_HUGEPAGE
    ::madvise(p, size, MADV_HUGEPAGE);  // covers the mapping whole; see advise_huge_pages
#endif
    return p;
}

}  // namespace

OutputBuffer::OutputBuffer() : base_(map_pages(INITIAL_CAPACITY)), capacity_(INITIAL_CAPACITY) {}

OutputBuffer::~OutputBuffer() {
    ::munmap(base_, capacity_);
}

OutputBuffer::Room OutputBuffer::room(size_t at_least) {
    // Moving what is left costs no more than what was consumed since the last move.
    if (capacity_ - end_ < at_least && begin_ > 0 && size() <= begin_) compact();
    if (capacity_ - end_ < at_least) grow(end_ + at_least);
    return {base_ + end_, capacity_ - end_};
}

void OutputBuffer::consume(size_t n) {
    begin_ += n;
    if (begin_ != end_) return;
    begin_ = end_ = released_ = 0;
    if (capacity_ > SHRINK_ABOVE) shrink();
}

std::string OutputBuffer::take(size_t n) {
    std::string bytes;
    // A large copy needs room, which the pages past the output give (small takes, such as a
    // line at a time, would only fault them in again at the next read).
    if (n >= RELEASE_UNIT) release_above(end_);
    bytes.reserve(n);  // exact: appending below never reallocates
    advise_huge_pages(bytes.data(), n);
    for (size_t done = 0; done < n;) {
        // Up to the next unit boundary, so that the unit just copied can be handed back whole.
        auto at = reinterpret_cast<uintptr_t>(base_ + begin_ + done);
        size_t chunk = std::min<size_t>(RELEASE_UNIT - at % RELEASE_UNIT, n - done);
        bytes.append(base_ + begin_ + done, chunk);
        done += chunk;
        release_below(begin_ + done);
    }
    consume(n);
    return bytes;
}

void OutputBuffer::release() {
    clear();
    release_above(0);
}

void OutputBuffer::append(std::string_view bytes) {
    std::memcpy(room(bytes.size()).bytes, bytes.data(), bytes.size());
    commit(bytes.size());
}

void OutputBuffer::swap(OutputBuffer& other) noexcept {
    std::swap(base_, other.base_);
    std::swap(capacity_, other.capacity_);
    std::swap(begin_, other.begin_);
    std::swap(end_, other.end_);
    std::swap(released_, other.released_);
}

void OutputBuffer::compact() {
    std::memmove(base_, base_ + begin_, size());
    end_ -= begin_;
    begin_ = released_ = 0;
}

void OutputBuffer::grow(size_t min_capacity) {
    size_t capacity = capacity_for(std::max(capacity_ * 2, min_capacity));
#ifdef __linux__
    // Moved onto an address placed like the first one, so that the pages keep their roles.
    char* target = place_mapping(capacity, PROT_NONE);
    void* p = ::mremap(base_, capacity_, capacity, MREMAP_MAYMOVE | MREMAP_FIXED, target);
    if (p == MAP_FAILED) {
        ::munmap(target, capacity);
        throw_system_error("mremap");
    }
    base_ = static_cast<char*>(p);
#else
    char* bigger = map_pages(capacity);
    std::memcpy(bigger, base_ + begin_, size());
    ::munmap(base_, capacity_);
    base_ = bigger;
    end_ -= begin_;
    begin_ = released_ = 0;
#endif
    capacity_ = capacity;
}

void OutputBuffer::shrink() {
    ::munmap(base_ + INITIAL_CAPACITY, capacity_ - INITIAL_CAPACITY);
    capacity_ = INITIAL_CAPACITY;
}

// Gives back the pages wholly below `offset`, which hold only consumed or copied bytes. Their
// addresses stay mapped and read as zeros if touched again.
void OutputBuffer::release_below(size_t offset) {
#ifdef MADV_DONTNEED
    auto end_address = reinterpret_cast<uintptr_t>(base_ + offset) & ~(RELEASE_UNIT - 1);
    auto base_address = reinterpret_cast<uintptr_t>(base_);
    if (end_address <= base_address + released_) return;
    size_t end = end_address - base_address;
    ::madvise(base_ + released_, end - released_, MADV_DONTNEED);
    released_ = end;
#else
    (void)offset;
#endif
}

// Gives back the pages wholly above `offset`, which hold no output: mostly the unfilled part
// of the last huge page. Their addresses stay mapped and read as zeros if touched again.
void OutputBuffer::release_above(size_t offset) {
#ifdef MADV_DONTNEED
    size_t start = round_up(offset, page_size());
    if (start < capacity_) ::madvise(base_ + start, capacity_ - start, MADV_DONTNEED);
#else
    (void)offset;
#endif
}

}  // namespace pelicote::dialogue
