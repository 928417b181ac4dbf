#include "util/RunLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

[[noreturn]] void refuse(const std::string& path, const char* why) {
    throw Error("Refusing the lock file " + path + ": " + why);
}

// The lock lives in a folder that other accounts may write to. Whatever stands at its path
// must not turn our truncate and write into one on a file of someone else's choosing: a link
// to it is never followed, and only a plain file of ours that no other name shares is taken.
Fd open_own_lock_file(const std::string& path) {
    // O_NONBLOCK: a FIFO planted there must not hold the open up; it is refused just after.
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
    if (!fd.is_open() && errno == ELOOP) refuse(path, "it is a symbolic link");
    if (!fd.is_open()) throw_system_error("Could not open", path);
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) throw_system_error("Could not examine", path);
    if (!S_ISREG(status.st_mode)) refuse(path, "it is not a regular file");
    if (status.st_uid != ::geteuid()) refuse(path, "it belongs to another user");
    if (status.st_nlink != 1) refuse(path, "it has more than one name (a hard link)");
    return fd;
}

}  // namespace

std::optional<long> lock_for_process(const std::string& path) {
    Fd fd = open_own_lock_file(path);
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
