#include "util/RunLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "util/Error.h"

namespace pelicote {

namespace {

long holder_pid(int fd) {
    char text[32] = {};
    ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    return n > 0 ? std::strtol(text, nullptr, 10) : 0;
}

void write_pid(int fd, const std::string& path) {
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) < 0)
        throw_system_error("Could not write to", path);
}

}  // namespace

std::optional<long> lock_for_process(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw_system_error("Could not open", path);
    int locked;
    do locked = ::flock(fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int error = errno;
        const long pid = error == EWOULDBLOCK ? holder_pid(fd) : 0;
        ::close(fd);
        errno = error;
        if (error == EWOULDBLOCK) return pid;
        throw_system_error("Could not lock", path);
    }
    // The descriptor stays open, unowned, until the process ends: it is the lock.
    write_pid(fd, path);
    return std::nullopt;
}

}  // namespace pelicote
