#include "dialogue/OutputBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "util/Error.h"

namespace pelicote::dialogue {

namespace {

// Address space only until written. Large enough to hold a whole huge page, so that heavy
// output gets huge pages from its start; a child that prints little costs one huge page.
constexpr size_t INITIAL_CAPACITY = 4 * 1024 * 1024;
// A buffer that empties while this large is cut back to its initial size.
constexpr size_t SHRINK_ABOVE = 16 * 1024 * 1024;
// take() hands pages back in whole units of this size: a huge page (2 MiB on x86-64 and arm64)
// is freed whole rather than split.
constexpr uintptr_t RELEASE_UNIT = 2 * 1024 * 1024;
// Output this large is worth huge pages: one page fault per 2 MiB instead of per 4 KiB.
constexpr size_t HUGE_ABOVE = 4 * 1024 * 1024;

size_t page_size() {
    static const size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

size_t round_up(size_t n) {
    return (n + page_size() - 1) / page_size() * page_size();
}

// Advice only: where the system has no transparent huge pages nothing changes. Advice on part
// of a mapping splits it in the kernel's books, which mremap() would refuse; so the buffer's own
// mapping is advised whole (see map_pages) and this is for memory that is never remapped.
void advise_huge_pages(char* start, size_t size) {
#ifdef MADV_HUGEPAGE
    if (size < HUGE_ABOVE) return;
    auto first = (reinterpret_cast<uintptr_t>(start) + RELEASE_UNIT - 1) & ~(RELEASE_UNIT - 1);
    auto last = (reinterpret_cast<uintptr_t>(start) + size) & ~(RELEASE_UNIT - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)start;
    (void)size;
#endif
}

char* map_pages(size_t size) {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw_system_error("mmap");
#ifdef MADV_HUGEPAGE
    ::madvise(p, size, MADV_HUGEPAGE);  // takes effect once it has grown past a huge page
#endif
    return static_cast<char*>(p);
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

void OutputBuffer::compact() {
    std::memmove(base_, base_ + begin_, size());
    end_ -= begin_;
    begin_ = released_ = 0;
}

void OutputBuffer::grow(size_t min_capacity) {
    size_t capacity = round_up(std::max(capacity_ * 2, min_capacity));
#ifdef __linux__
    void* p = ::mremap(base_, capacity_, capacity, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) throw_system_error("mremap");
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
    size_t start = round_up(offset);
    if (start < capacity_) ::madvise(base_ + start, capacity_ - start, MADV_DONTNEED);
#else
    (void)offset;
#endif
}

}  // namespace pelicote::dialogue
