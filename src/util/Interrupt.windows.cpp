#include "util/Interrupt.h"

#include <windows.h>

#include <atomic>
#include <csignal>
#include <utility>

#include "util/Error.h"
#include "util/WideText.h"

namespace pelicote::interrupt {

namespace {

std::atomic<int> received{0};
HANDLE wake_event = nullptr;
std::string step = "starting";

// The system calls this on a thread of its own. Ctrl+C counts as SIGINT, everything else that
// asks a console program to end (Ctrl+Break, closing the window, logoff, shutdown) as SIGTERM.
BOOL WINAPI on_control(DWORD event) {
    int expected = 0;
    received.compare_exchange_strong(expected, event == CTRL_C_EVENT ? SIGINT : SIGTERM);
    ::SetEvent(wake_event);
    return TRUE;
}

}  // namespace

void install() {
    // Manual reset: once set, every later wait sees it at once.
    if (!wake_event && !(wake_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr)))
        throw Error("CreateEventW: " + wide::system_message(::GetLastError()));
    if (!::SetConsoleCtrlHandler(on_control, TRUE))
        throw Error("SetConsoleCtrlHandler: " + wide::system_message(::GetLastError()));
}

int pending() {
    return received.load();
}

void* wake_handle() {
    return wake_event;
}

void check() {
    if (const int signal = received.load()) throw Interrupted{signal};
}

int exit_status(int signal) {
    return signal == SIGINT ? 130 : 143;
}

Step::Step(std::string what) : previous_(std::exchange(step, std::move(what))) {}

Step::~Step() {
    if (!received.load()) step = std::move(previous_);
}

const std::string& current_step() {
    return step;
}

}  // namespace pelicote::interrupt
