#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pelicote {

// A file written as bytes, unbuffered (every write reaches the file at once), with a
// close-on-exec descriptor. Move-only; closes itself when discarded.
class OutFile {
  public:
    OutFile() = default;
    // Creates `path`, or empties it if it exists. Fails with an Error naming the path.
    static OutFile create(const std::string& path);

    OutFile(OutFile&& other) noexcept;
    OutFile& operator=(OutFile&& other) noexcept;
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;
    ~OutFile();

    void write(std::string_view bytes);
    void close();
    bool is_open() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }

  private:
    int fd_ = -1;
    std::string path_;
};

// Reads a whole file as bytes. Fails with an Error naming the path, also when the file holds
// more than `max_size` bytes (so that a device or an endless pipe cannot exhaust memory).
std::string read_file(const std::string& path, size_t max_size = SIZE_MAX);

}  // namespace pelicote
