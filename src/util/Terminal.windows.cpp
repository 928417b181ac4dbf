#include "util/Terminal.h"

#include <io.h>
#include <windows.h>

namespace pelicote {

struct EchoOff::Saved {
    HANDLE console;
    DWORD mode;
};

namespace {

// The console behind a C descriptor; nothing when it is a file or a pipe.
HANDLE console_of(int fd) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) ? handle : nullptr;
}

}  // namespace

EchoOff::EchoOff(int fd) {
    HANDLE console = console_of(fd);
    DWORD mode = 0;
    if (!console || !::GetConsoleMode(console, &mode)) return;
    if (::SetConsoleMode(console, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)))
        saved_ = std::make_unique<Saved>(Saved{console, mode});
}

EchoOff::~EchoOff() {
    // Nothing better to do from a destructor if this fails: the console stays silent.
    if (saved_) ::SetConsoleMode(saved_->console, saved_->mode);
}

bool is_terminal(int fd) {
    return console_of(fd) != nullptr;
}

}  // namespace pelicote
