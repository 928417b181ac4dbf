#include "util/Terminal.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "util/Error.h"

namespace pelicote {

struct EchoOff::Saved {
    int fd;
    termios settings;
};

namespace {

void set_attributes(int fd, const termios& settings) {
    // TCSANOW rather than TCSAFLUSH: a line typed ahead of the prompt is an answer, not noise.
    while (::tcsetattr(fd, TCSANOW, &settings) != 0)
        if (errno != EINTR) throw_system_error("tcsetattr");
}

}  // namespace

EchoOff::EchoOff(int fd) {
    if (!is_terminal(fd)) return;
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) throw_system_error("tcgetattr");
    termios quiet = settings;
    // ECHONL too: the user's Enter is not shown either, and the caller writes the line end.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    set_attributes(fd, quiet);
    saved_ = std::make_unique<Saved>(Saved{fd, settings});
}

EchoOff::~EchoOff() {
    if (!saved_) return;
    try {
        set_attributes(saved_->fd, saved_->settings);
    } catch (const Error&) {
        // Nothing better to do from a destructor: the terminal stays silent, as after a crash.
    }
}

bool is_terminal(int fd) {
    return ::isatty(fd) == 1;
}

}  // namespace pelicote
