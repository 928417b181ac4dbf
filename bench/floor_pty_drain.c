/* The floor for bench_expect: starts a program in a pseudo-terminal set up as the dialogue
 * layer sets it up (echo and output processing off) and only drains its output, with blocking
 * reads, until the output ends. Prints one line of figures:
 *   bytes=<n> seconds=<s> mbps=<MiB/s> cpu=<this process's CPU s> maxrss_kb=<peak RSS>
 *   minflt=<page faults>
 * With --hold the output is also kept, read straight into a buffer that doubles as it fills,
 * for a reference of what holding output costs alone.
 * Usage: floor_pty_drain [--hold] <program> [<argument>...] */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static void fail(const char* call) {
    perror(call);
    exit(1);
}

static int open_terminal(int* slave) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) < 0 || unlockpt(master) < 0) fail("posix_openpt");
    *slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (*slave < 0) fail("open slave");
    struct termios t;
    if (tcgetattr(*slave, &t) < 0) fail("tcgetattr");
    t.c_lflag &= ~(tcflag_t)(ECHO | ECHOE | ECHOK | ECHONL);
    t.c_oflag &= ~(tcflag_t)OPOST;
    if (tcsetattr(*slave, TCSANOW, &t) < 0) fail("tcsetattr");
    return master;
}

static pid_t start(char** argv, int slave) {
    pid_t pid = fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        if (slave > 2) close(slave);
        execv(argv[0], argv);
        _exit(127);
    }
    close(slave);
    return pid;
}

static double now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

/* Room for at least `room` more bytes after the `used` held. */
static char* hold_room(char* held, size_t* size, size_t used, size_t room) {
    if (used + room <= *size) return held;
    *size = *size * 2 > used + room ? *size * 2 : used + room;
    held = realloc(held, *size);
    if (!held) fail("realloc");
    return held;
}

int main(int argc, char** argv) {
    int hold = argc > 1 && strcmp(argv[1], "--hold") == 0;
    if (argc < 2 + hold) {
        fprintf(stderr, "usage: %s [--hold] <program> [<argument>...]\n", argv[0]);
        return 2;
    }
    static char buffer[1 << 16];
    char* held = NULL;
    size_t held_size = 0;
    int slave;
    int master = open_terminal(&slave);
    double start_time = now();
    pid_t pid = start(argv + 1 + hold, slave);
    long long total = 0;
    for (;;) {
        if (hold) held = hold_room(held, &held_size, (size_t)total, sizeof buffer);
        char* into = hold ? held + total : buffer;
        ssize_t n = read(master, into, sizeof buffer);
        if (n > 0)
            total += n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break; /* 0 or EIO: the output has ended */
    }
    waitpid(pid, NULL, 0);
    double seconds = now() - start_time;
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    double cpu = (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    printf("bytes=%lld seconds=%.3f mbps=%.1f cpu=%.3f maxrss_kb=%ld minflt=%ld\n", total, seconds,
           (double)total / 1048576.0 / seconds, cpu, usage.ru_maxrss, usage.ru_minflt);
    return 0;
}
