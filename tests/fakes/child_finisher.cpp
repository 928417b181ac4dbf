// Prints "started", then waits. Interrupted, it finishes what it was doing first: it prints
// "finishing 1" to "finishing 3" over some 30 ms, then "done", and exits. Ends by itself after
// 60 s so that a broken test cannot leave it behind for good.
#include <signal.h>
#include <unistd.h>

#include <cstdio>

namespace {
volatile sig_atomic_t interrupted = 0;
void on_interrupt(int) {
    interrupted = 1;
}
}  // namespace

int main() {
    ::signal(SIGINT, on_interrupt);
    std::puts("started");
    std::fflush(stdout);
    for (int i = 0; i < 6000 && !interrupted; ++i) ::usleep(10 * 1000);
    for (int i = 1; interrupted && i <= 3; ++i) {
        ::usleep(10 * 1000);
        std::printf("finishing %d\n", i);
        std::fflush(stdout);
    }
    std::puts("done");
    return 0;
}
