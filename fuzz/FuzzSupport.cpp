#include "FuzzSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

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

MemoryFile::MemoryFile(std::string_view name) {
    char folder[] = "/dev/shm/pelicote-fuzz-XXXXXX";
    if (!::mkdtemp(folder)) fail("cannot make a folder in /dev/shm", {});
    folder_ = folder;
    path_ = folder_ + "/" + std::string(name);
    write({});
}

MemoryFile::~MemoryFile() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void MemoryFile::write(std::string_view content) const {
    std::ofstream file(path_, std::ios::binary | std::ios::trunc);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!file.flush()) fail("cannot write " + path_, {});
}

std::string MemoryFile::read() const {
    std::ifstream file(path_, std::ios::binary | std::ios::ate);
    std::string content(static_cast<std::size_t>(file.tellg()), '\0');
    file.seekg(0);
    if (!file.read(content.data(), static_cast<std::streamsize>(content.size())))
        fail("cannot read " + path_, {});
    return content;
}

}  // namespace pelicote::fuzz
