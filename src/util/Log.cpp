#include "util/Log.h"

#include <cxxabi.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "util/Error.h"
#include "util/Fd.h"
#include "util/Files.h"

namespace pelicote::log {

namespace {

Fd log_fd;

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a log that cannot be written must not stop the run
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
    record.append(one_line(message)).append("\n");
    if (failure) record.append(failure_details(*failure)).append("\n");
    // One write per record, so that each record reaches the file whole and at once.
    write_all(log_fd.get(), record);
}

void open_log_file(const std::string& path) {
    Fd fd = files::open_for_appending(path);
    if (!fd.is_open()) throw_system_error("Could not open log file", path);
    log_fd = std::move(fd);
}

void close_log_file() {
    log_fd.reset();
}

bool log_file_open() {
    return log_fd.is_open();
}

}  // namespace pelicote::log
