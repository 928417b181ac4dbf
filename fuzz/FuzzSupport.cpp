#include "FuzzSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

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

ScratchFile::ScratchFile(std::string_view name) {
    std::string dir =
        (std::filesystem::temp_directory_path() / ("pelicote-fuzz-" + std::to_string(::getpid())))
            .string();
    std::filesystem::create_directories(dir);
    path_ = dir + "/" + std::string(name);
}

ScratchFile::~ScratchFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
    std::filesystem::remove(std::filesystem::path(path_).parent_path(), ignored);
}

void ScratchFile::write(std::string_view content) const {
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) fail("cannot write the scratch file " + path_, {});
    for (std::size_t done = 0; done < content.size();) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n <= 0) fail("cannot write the scratch file " + path_, {});
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

}  // namespace pelicote::fuzz
