// Prints "started" and then nothing. With "stubborn" it ignores every console control event
// (the break key included); it never reads its input, so a closed input does not end it
// either. Ends by itself after 60 s so that a broken test cannot leave it behind for good.
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

BOOL WINAPI ignore(DWORD) {
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "stubborn") == 0) ::SetConsoleCtrlHandler(ignore, TRUE);
    std::fputs("started\n", stdout);
    std::fflush(stdout);
    ::Sleep(60 * 1000);
    return 0;
}
