#include "FuzzSupport.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace pelicote::fuzz {

std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

std::vector<std::string_view> parts(std::string_view input, std::size_t max_parts) {
    std::vector<std::string_view> out;
    while (out.size() + 1 < max_parts) {
        std::size_t nul = input.find('\0');
        if (nul == std::string_view::npos) break;
        out.push_back(input.substr(0, nul));
        input.remove_prefix(nul + 1);
    }
    out.push_back(input);
    return out;
}

void fail(std::string_view what, std::string_view input) {
    std::fprintf(stderr, "fuzz check failed: %.*s\ninput (%zu bytes): %.*s\n",
                 static_cast<int>(what.size()), what.data(), input.size(),
                 static_cast<int>(std::min<std::size_t>(input.size(), 512)), input.data());
    std::abort();
}

MemoryFile::MemoryFile() : fd_(::memfd_create("pelicote-fuzz", MFD_CLOEXEC)) {
    if (fd_ < 0) fail("memfd_create failed", {});
    path_ = "/proc/self/fd/" + std::to_string(fd_);
}

MemoryFile::~MemoryFile() {
    ::close(fd_);
}

void MemoryFile::write(std::string_view content) const {
    if (::ftruncate(fd_, 0) != 0) fail("cannot empty the memory file", {});
    for (std::size_t done = 0; done < content.size();) {
        ssize_t n =
            ::pwrite(fd_, content.data() + done, content.size() - done, static_cast<off_t>(done));
        if (n <= 0) fail("cannot write the memory file", {});
        done += static_cast<std::size_t>(n);
    }
}

std::string MemoryFile::read() const {
    std::string content;
    char chunk[4096];
    for (off_t at = 0;;) {
        ssize_t n = ::pread(fd_, chunk, sizeof chunk, at);
        if (n < 0) fail("cannot read the memory file", {});
        if (n == 0) return content;
        content.append(chunk, static_cast<std::size_t>(n));
        at += n;
    }
}

}  // namespace pelicote::fuzz
