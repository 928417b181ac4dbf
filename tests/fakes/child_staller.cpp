// Prints "started" and then nothing. With "stubborn" it ignores hang-up, interrupt and
// terminate. Ends by itself after 60 s so that a broken test cannot leave it behind for good.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "stubborn") == 0)
        for (int s : {SIGHUP, SIGINT, SIGTERM}) ::signal(s, SIG_IGN);
    std::puts("started");
    std::fflush(stdout);
    for (int i = 0; i < 600; ++i) ::usleep(100 * 1000);
    return 0;
}
