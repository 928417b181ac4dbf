#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Helpers shared by the fuzz harnesses. A harness defines LLVMFuzzerTestOneInput; libFuzzer
// drives it under clang (make fuzz), and replay.cpp feeds it the saved inputs as a test.
namespace pelicote::fuzz {

// The input as text.
std::string_view as_text(const std::uint8_t* data, std::size_t size);

// The input cut at every NUL byte into at most `max_parts` parts; the last part keeps the rest,
// NUL bytes included. An input without NUL is one part.
std::vector<std::string_view> parts(std::string_view input, std::size_t max_parts);

// Ends the process with a report on standard error, so that libFuzzer keeps the input, when a
// harness's own check fails.
[[noreturn]] void fail(std::string_view what, std::string_view input);

inline void check(bool holds, std::string_view what, std::string_view input) {
    if (!holds) fail(what, input);
}

// A file in memory (on /dev/shm, in a folder of this process's own), made once and rewritten for
// each input: no disk under it, and a plain path for code that opens files by name. The folder
// goes with the object.
class MemoryFile {
  public:
    explicit MemoryFile(std::string_view name);
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    const std::string& path() const { return path_; }
    // The folder, for files that the code under test makes beside it.
    const std::string& folder() const { return folder_; }
    void write(std::string_view content) const;
    std::string read() const;

  private:
    std::string folder_;
    std::string path_;
};

}  // namespace pelicote::fuzz
