#pragma once

#include <chrono>
#include <functional>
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

// The time mark that records of the run's frame and of each source's start and end carry:
// " [2026-12-17T15:33:26Z +12.345s]", as a regular expression.
extern const char* const TIME_MARK;
// `log` with every time mark taken out, for comparing records by their text.
std::string without_time_marks(const std::string& log);

// The path of a fake program built from tests/fakes/<name>.cpp.
std::string fake_program(const std::string& name);

// The pelicote binary that runs on a simulated site: the build's own, or the one that the
// environment variable PELICOTE_BINARY_UNDER_TEST names (a release's, as unpacked on a host).
std::string pelicote_binary();

// The result of running a program to its end.
struct ProcessResult {
    int status = -1;
    std::string out;
    std::string err;
    long peak_kb = 0;        // the largest peak resident set of the program and its children
    double cpu_seconds = 0;  // CPU time of the program and the children it waited for
};

// Runs argv with `input` on standard input and the given extra environment ("NAME=value")
// added to (or replacing in) the test's own, a later entry replacing an earlier one of its name;
// collects both outputs. Gives up after 120 s.
ProcessResult run_program(const std::vector<std::string>& argv, const std::string& input = {},
                          const std::vector<std::string>& env = {}, const std::string& cwd = {});

// A program started in the background with no input, its output collected in files.
class BackgroundProgram {
  public:
    BackgroundProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::string& cwd);
    ~BackgroundProgram();  // kills and reaps a program still running
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    int pid() const { return pid_; }
    // Waits for the program's end (killing it after 120 s) and returns what it did.
    ProcessResult wait();

  private:
    TempDir output_;
    int pid_ = -1;
};

// Waits up to `limit` for `condition` to hold, looking every 20 ms; returns whether it held.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(30));

// The ids of the running processes whose command line mentions `text`.
std::vector<int> processes_mentioning(const std::string& text);

}  // namespace pelicote::testing
