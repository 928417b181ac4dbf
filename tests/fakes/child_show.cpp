// Prints what it was started with: "arg [<value>]" per argument after the program name,
// "env [<entry>]" per environment entry, "fd <n>" per open descriptor, whether it has a
// controlling terminal and whether the terminal echoes, then "end".
#include <dirent.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

extern char** environ;

namespace {

void print_descriptors() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) std::exit(98);
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == ::dirfd(dir)) continue;
        std::printf("fd %s\n", entry->d_name);
    }
    ::closedir(dir);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) std::printf("arg [%s]\n", argv[i]);
    for (char** e = environ; *e; ++e) std::printf("env [%s]\n", *e);
    print_descriptors();
    int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    std::printf("ctty %s\n", tty >= 0 ? "yes" : "no");
    termios settings{};
    bool echo = ::tcgetattr(0, &settings) == 0 && (settings.c_lflag & ECHO);
    std::printf("echo %s\n", echo ? "on" : "off");
    std::puts("end");
    return 0;
}
