#include "util/Interrupt.h"

#include <windows.h>

#include <atomic>
#include <csignal>

#include "util/WideText.h"

namespace pelicote::interrupt {

namespace {

std::atomic<int> received{0};
HANDLE wake_event = nullptr;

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
        wide::throw_windows_error("CreateEventW");
    if (!::SetConsoleCtrlHandler(on_control, TRUE))
        wide::throw_windows_error("SetConsoleCtrlHandler");
}

int pending() {
    return received.load();
}

void* wake_handle() {
    return wake_event;
}

}  // namespace pelicote::interrupt
