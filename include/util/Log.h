#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace pelicote::log {

// A named log channel. Records are written as "LEVEL:name:message", one per line, to the one
// log file of the process; until that file is opened they are dropped. A message of several
// lines (an Oracle message with its "Help: ..." line, RMAN's output) is written on one, its
// lines joined with "; " (one_line); so is the details line of a failure. Whatever a message
// holds, the log shows no control character (each is written as an escape), at most
// MAX_MESSAGE bytes of it, and never the secret given to hide().
class Logger {
  public:
    explicit Logger(std::string name) : name_(std::move(name)) {}

    void debug(std::string_view message) const;
    void info(std::string_view message) const;
    void warning(std::string_view message) const;
    void error(std::string_view message) const;

    // An ERROR record `message` that carries `failure`: its details follow on the next line.
    void error(std::string_view message, const std::exception& failure) const;

    // An ERROR record whose message is the failure's own text, with its details after it.
    void exception(const std::exception& failure) const;

    const std::string& name() const { return name_; }

  private:
    void write(std::string_view level, std::string_view message,
               const std::exception* failure) const;
    std::string name_;
};

// Runs `work` and returns what it returns. A failure is logged as the ERROR record `message`,
// then as a record of its own (its text and details), and passed on.
template <class Work>
decltype(auto) log_failure(const Logger& logger, std::string_view message, Work&& work) {
    try {
        return std::forward<Work>(work)();
    } catch (const std::exception& failure) {
        logger.error(message);
        logger.exception(failure);
        throw;
    }
}

// Opens `path` for appending (creating it), for every channel of the process. Each record
// reaches the file as soon as it is logged. Fails with an Error naming the path.
void open_log_file(const std::string& path);

// Closes the log file; later records are dropped again.
void close_log_file();

// True while a log file is open, that is while records reach it.
bool log_file_open();

// True once a record could not be written whole to the log file opened last (a full disk, an
// I/O error). The first such failure is said once on standard error, with the log's path and
// the system's reason; later records are still tried.
bool write_failed();

// The most bytes of a message or details line that a record shows: of a longer one its first
// and last halves, with the number of bytes cut between them.
constexpr size_t MAX_MESSAGE = 1 << 13;

// From now on every record shows "***" in place of each occurrence of `secret` (the Nexhold's
// token), so that no answer or message that echoes it puts it in the log. An empty secret hides
// nothing.
void hide(std::string secret);

// A message or details line as a record shows it: on one line, printable, the hidden secret
// replaced by "***", and at most MAX_MESSAGE bytes. For texts that leave the log too (the
// console's reason of a failed source, the run summary).
std::string shown(std::string_view text);

// The details line of a failure: its type and its text (on one line).
std::string failure_details(const std::exception& failure);

// `text` on one line: its lines (ended by LF, CR LF or CR) that hold more than blanks, joined
// with "; ". A text without a line break comes back unchanged.
std::string one_line(std::string_view text);

}  // namespace pelicote::log
