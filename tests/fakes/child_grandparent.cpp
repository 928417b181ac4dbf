// Starts a grandchild in its own process group that ignores hang-up, interrupt and terminate,
// prints "grandchild <pid>" and then nothing. With "leave" it ends at once, leaving the
// grandchild holding the terminal; with "stay" it stays, silent. Both end by themselves after
// 60 s so that a broken test cannot leave them behind for good.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

void idle() {
    for (int i = 0; i < 600; ++i) ::usleep(100 * 1000);
}

}  // namespace

int main(int argc, char** argv) {
    // Ignored before the fork, so that the grandchild is deaf from its first instant: the
    // hang-up that the terminal sends when this process ends cannot come too early.
    for (int s : {SIGHUP, SIGINT, SIGTERM}) ::signal(s, SIG_IGN);
    pid_t pid = ::fork();
    if (pid < 0) return 2;
    if (pid == 0) {
        idle();
        return 0;
    }
    for (int s : {SIGHUP, SIGINT, SIGTERM}) ::signal(s, SIG_DFL);
    std::printf("grandchild %d\n", static_cast<int>(pid));
    std::fflush(stdout);
    if (argc > 1 && std::strcmp(argv[1], "leave") == 0) return 0;
    idle();
    return 0;
}
