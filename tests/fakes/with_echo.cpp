// with_echo <program> [args...]: turns its terminal's echo on, as a login terminal has it (the
// dialogue layer starts children with echo off), then becomes <program>.
#include <termios.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    termios settings{};
    if (::tcgetattr(0, &settings) != 0) return 97;
    settings.c_lflag |= ECHO | ICANON;
    if (::tcsetattr(0, TCSANOW, &settings) != 0) return 98;
    ::execv(argv[1], argv + 1);
    return 127;
}
