#include "util/OutFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include "util/Error.h"
#include "util/Interrupt.h"

namespace pelicote {

OutFile OutFile::create(const std::string& path) {
    OutFile file;
    file.fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file.fd_ < 0) throw_system_error("Could not create", path);
    file.path_ = path;
    return file;
}

OutFile::OutFile(OutFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

OutFile& OutFile::operator=(OutFile&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

OutFile::~OutFile() {
    close();
}

void OutFile::write(std::string_view bytes) {
    if (fd_ < 0) throw Error("Could not write to " + path_ + ": file is closed");
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw_system_error("Could not write to", path_);
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

void OutFile::sync() {
    if (fd_ < 0 || ::fsync(fd_) != 0) throw_system_error("Could not sync", path_);
}

void OutFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

WholeFile WholeFile::create(const std::string& path) {
    const std::filesystem::path target(path);
    std::string temporary = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX"));
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) throw_system_error("Could not create a file in", target.parent_path().string());
    ::fchmod(fd, 0644);
    OutFile file;
    file.fd_ = fd;
    file.path_ = std::move(temporary);
    return WholeFile(std::move(file), path);
}

WholeFile::WholeFile(WholeFile&& other) noexcept
    : file_(std::move(other.file_)),
      path_(std::move(other.path_)),
      committed_(std::exchange(other.committed_, true)) {}

WholeFile::~WholeFile() {
    if (committed_) return;
    file_.close();
    ::unlink(file_.path().c_str());
}

void WholeFile::commit() {
    file_.sync();
    file_.close();
    interrupt::check();
    if (::rename(file_.path().c_str(), path_.c_str()) != 0)
        throw_system_error("Could not rename", file_.path() + " to " + path_);
    committed_ = true;
}

std::string read_file(const std::string& path, size_t max_size) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw_system_error("Could not open", path);
    std::string content;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int saved = errno;
            ::close(fd);
            errno = saved;
            throw_system_error("Could not read", path);
        }
        if (n == 0) break;
        if (static_cast<size_t>(n) > max_size - content.size()) {
            ::close(fd);
            throw Error("Could not read " + path + ": larger than " + std::to_string(max_size) +
                        " bytes");
        }
        content.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return content;
}

}  // namespace pelicote
