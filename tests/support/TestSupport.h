#pragma once

#include <string>
#include <vector>

namespace pelicote::testing {

// A fresh folder below /tmp, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // path()/name
    std::string file(const std::string& name) const;

private:
    std::string path_;
};

// Writes `content` to `path`, creating or emptying it.
void write_text(const std::string& path, const std::string& content);
std::string read_text(const std::string& path);

// The lines of `text`, split at LF; a last line without LF counts.
std::vector<std::string> lines_of(const std::string& text);

// The names (not paths) of the regular files below `dir`, sorted; none when it does not exist.
std::vector<std::string> files_in(const std::string& dir);

bool contains(const std::string& text, const std::string& part);

// The path of a fake program built from tests/fakes/<name>.cpp.
std::string fake_program(const std::string& name);

// The result of running a program to its end.
struct ProcessResult {
    int status = -1;
    std::string out;
    std::string err;
    long peak_kb = 0;  // the program's peak resident set
};

// Runs argv with `input` on standard input and the given extra environment ("NAME=value")
// added to (or replacing in) the test's own; collects both outputs. Gives up after 120 s.
ProcessResult run_program(const std::vector<std::string>& argv, const std::string& input = {},
                          const std::vector<std::string>& env = {},
                          const std::string& cwd = {});

}  // namespace pelicote::testing
