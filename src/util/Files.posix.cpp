#include "util/Files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace pelicote::files {

Fd open_for_reading(const std::string& path) {
    return Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

Fd open_for_writing(const std::string& path) {
    return Fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
}

Fd open_for_appending(const std::string& path) {
    return Fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
}

Fd create_unique(std::string& path) {
    Fd fd(::mkostemp(path.data(), O_CLOEXEC));
    // mkostemp makes the file readable by its owner only; the files it stands in for are not.
    if (fd.is_open()) ::fchmod(fd.get(), 0644);
    return fd;
}

bool sync(int fd) {
    return ::fsync(fd) == 0;
}

bool replace(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool remove(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

bool make_directory(const std::string& path) {
    return ::mkdir(path.c_str(), 0777) == 0;
}

bool make_private_directory(const std::string& path) {
    return ::mkdir(path.c_str(), 0700) == 0;
}

bool may_write_in(const std::string& folder) {
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

}  // namespace pelicote::files
