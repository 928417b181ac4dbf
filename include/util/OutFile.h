#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/Fd.h"

namespace pelicote {

// A file written as bytes, unbuffered (every write reaches the file at once), with a
// close-on-exec descriptor. Move-only; closes itself when discarded.
class OutFile {
  public:
    OutFile() = default;
    // Creates `path`, or empties it if it exists. Fails with an Error naming the path, also
    // when a symbolic link stands at `path` (never followed, so never written through).
    static OutFile create(const std::string& path);

    void write(std::string_view bytes);
    // Waits until what was written is on the disk. Fails with an Error naming the path.
    void sync();
    void close();
    bool is_open() const { return fd_.is_open(); }
    const std::string& path() const { return path_; }

  private:
    friend class WholeFile;
    Fd fd_;
    std::string path_;
};

// A file that appears under its name only when whole. It is written under a temporary name in
// the same folder; commit() syncs it and renames it into place. Discarded without commit(), or
// when commit() fails, the temporary file is removed and nothing stands under the name.
class WholeFile {
  public:
    // Creates the temporary file beside `path`. Fails with an Error naming the folder.
    static WholeFile create(const std::string& path);

    WholeFile(WholeFile&& other) noexcept;
    WholeFile& operator=(WholeFile&&) = delete;
    ~WholeFile();

    OutFile& out() { return file_; }
    // Syncs, and renames the file into place unless a signal asked the run to stop (then it
    // throws interrupt::Interrupted). Fails with an Error naming the path.
    void commit();
    // The same whether or not a signal asked the run to stop: for what a stopping run must
    // still leave behind (its summary, what an interrupted prune left).
    void commit_even_if_interrupted();

  private:
    WholeFile(OutFile file, std::string path) : file_(std::move(file)), path_(std::move(path)) {}
    void rename_into_place();
    OutFile file_;
    std::string path_;
    bool committed_ = false;
};

// Reads a whole file as bytes. Fails with an Error naming the path, also when the file holds
// more than `max_size` bytes (so that a device or an endless pipe cannot exhaust memory).
std::string read_file(const std::string& path, size_t max_size = SIZE_MAX);

}  // namespace pelicote
