#include "util/Log.h"

#include <cxxabi.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <typeinfo>
#include <utility>

#include "util/Error.h"
#include "util/Fd.h"
#include "util/Files.h"

namespace pelicote::log {

namespace {

Fd log_fd;
std::string log_path;
std::string hidden;
bool write_failed_ = false;

// C0 controls and DEL as "\xHH"; C1 controls in UTF-8 (U+0080 to U+009F, which some terminals
// obey) as "\u00HH". Nothing of what a message holds can then steer a terminal that shows the
// log, or pass for a record of its own. Runs of other bytes are copied whole.
std::string printable(std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    size_t copied = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != 0x7f && c != 0xc2) continue;
        const bool c1 = c == 0xc2 && i + 1 < text.size() &&
                        (static_cast<unsigned char>(text[i + 1]) & 0xe0) == 0x80;
        if (c == 0xc2 && !c1) continue;
        out.append(text, copied, i - copied);
        const auto code = c1 ? static_cast<unsigned char>(text[++i]) : c;
        out.append(c1 ? "\\u00" : "\\x");
        out += HEX[code >> 4];
        out += HEX[code & 15];
        copied = i + 1;
    }
    return out.append(text, copied);
}

// In one pass: a message of many occurrences costs its length, not its length squared.
std::string without_secret(std::string text) {
    if (hidden.empty() || text.find(hidden) == std::string::npos) return text;
    std::string out;
    size_t from = 0;
    for (size_t at; (at = text.find(hidden, from)) != std::string::npos; from = at + hidden.size())
        out.append(text, from, at - from).append("***");
    return out.append(text, from);
}

// Said once, on standard error, since the log itself cannot take it: a run judged by its log
// afterwards must not look whole when it is not.
void report_write_failure(int error) {
    if (std::exchange(write_failed_, true)) return;
    const std::string line = fmt::format(
        "Pelicote could not write to its log {}: {}. The log of this run is incomplete from here "
        "on.\n",
        log_path, std::strerror(error));
    [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
}

// A log that cannot be written does not stop the run by itself; report_write_failure says so
// once, and callers ask write_failed() before anything they must not do unrecorded.
void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return report_write_failure(n < 0 ? errno : EIO);
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

std::string type_name(const std::exception& failure) {
    const char* mangled = typeid(failure).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return status == 0 && demangled ? demangled.get() : mangled;
}

}  // namespace

std::string shown(std::string_view text) {
    std::string out = without_secret(printable(one_line(text)));
    if (out.size() <= MAX_MESSAGE) return out;
    // Head and tail: RMAN's output before an error ends with what went wrong.
    const size_t half = MAX_MESSAGE / 2;
    return fmt::format("{} [{} bytes cut] {}", std::string_view(out).substr(0, half),
                       out.size() - 2 * half, std::string_view(out).substr(out.size() - half));
}

std::string failure_details(const std::exception& failure) {
    return one_line(type_name(failure) + ": " + failure.what());
}

std::string one_line(std::string_view text) {
    if (text.find_first_of("\r\n") == std::string_view::npos) return std::string(text);
    std::string out;
    while (!text.empty()) {
        size_t end = text.find_first_of("\r\n");
        std::string_view line = text.substr(0, end);
        if (line.find_first_not_of(" \t") != std::string_view::npos) {
            if (!out.empty()) out += "; ";
            out += line;
        }
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

void Logger::debug(std::string_view message) const {
    write("DEBUG", message, nullptr);
}
void Logger::info(std::string_view message) const {
    write("INFO", message, nullptr);
}
void Logger::warning(std::string_view message) const {
    write("WARNING", message, nullptr);
}
void Logger::error(std::string_view message) const {
    write("ERROR", message, nullptr);
}

void Logger::error(std::string_view message, const std::exception& failure) const {
    write("ERROR", message, &failure);
}

void Logger::exception(const std::exception& failure) const {
    write("ERROR", failure.what(), &failure);
}

void Logger::write(std::string_view level, std::string_view message,
                   const std::exception* failure) const {
    if (!log_fd.is_open()) return;
    std::string record;
    record.append(level).append(":").append(name_).append(":");
    record.append(shown(message)).append("\n");
    if (failure) record.append(shown(failure_details(*failure))).append("\n");
    // One write per record, so that each record reaches the file whole and at once.
    write_all(log_fd.get(), record);
}

void open_log_file(const std::string& path) {
    Fd fd = files::open_for_appending(path);
    if (!fd.is_open()) throw_system_error("Could not open log file", path);
    log_fd = std::move(fd);
    log_path = path;
    write_failed_ = false;
}

void close_log_file() {
    log_fd.reset();
}

bool log_file_open() {
    return log_fd.is_open();
}

bool write_failed() {
    return write_failed_;
}

void hide(std::string secret) {
    hidden = std::move(secret);
}

}  // namespace pelicote::log
