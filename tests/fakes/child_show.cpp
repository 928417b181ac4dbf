// Prints what it was started with: "arg [<value>]" per argument after the program name,
// "env [<entry>]" per environment entry, "fd <n>" per open descriptor, whether it has a
// controlling terminal and whether the terminal echoes, whether it leads its session, the
// masks of ignored and blocked signals ("sigign <hex>", "sigblk <hex>"), then "end".
#include <dirent.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// The SigIgn and SigBlk lines of /proc/self/status.
void print_signal_masks() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) std::exit(98);
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, "SigIgn:\t", 8) == 0) std::printf("sigign %s", line + 8);
        if (std::strncmp(line, "SigBlk:\t", 8) == 0) std::printf("sigblk %s", line + 8);
    }
    std::fclose(status);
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
    std::printf("session leader %s\n", ::getsid(0) == ::getpid() ? "yes" : "no");
    print_signal_masks();
    std::puts("end");
    return 0;
}
