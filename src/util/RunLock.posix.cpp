#include "util/RunLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "util/Error.h"
#include "util/Fd.h"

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
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.is_open()) throw_system_error("Could not open", path);
    int locked;
    do locked = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0 && errno == EWOULDBLOCK) return holder_pid(fd.get());
    if (locked != 0) throw_system_error("Could not lock", path);
    write_pid(fd.get(), path);
    // Kept open until the process ends: the descriptor is the lock.
    static std::vector<Fd> held;
    held.push_back(std::move(fd));
    return std::nullopt;
}

}  // namespace pelicote
