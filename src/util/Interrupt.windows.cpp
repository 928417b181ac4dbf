#include "util/Interrupt.h"

#include <windows.h>

#include <atomic>
#include <csignal>

#include "util/WideText.h"

namespace pelicote::interrupt {

namespace {

std::atomic<int> received{0};
HANDLE wake_event = nullptr;

// Closing the window, logoff and shutdown end the process as soon as the handler returns.
bool ends_process_on_return(DWORD event) {
    return event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
}

// The system calls this on a thread of its own. Ctrl+C counts as SIGINT, everything else that
// asks a console program to end (Ctrl+Break, closing the window, logoff, shutdown) as SIGTERM.
// For the events that end the process on return, it never returns: the main thread does the
// clean-up that an interruption calls for (children ended, working folder removed, the log's
// record) and ends the process itself with its exit status. Should that take longer than the
// system allows, the system ends the process, as it would have at once.
BOOL WINAPI on_control(DWORD event) {
    int expected = 0;
    received.compare_exchange_strong(expected, event == CTRL_C_EVENT ? SIGINT : SIGTERM);
    ::SetEvent(wake_event);
    if (ends_process_on_return(event)) ::Sleep(INFINITE);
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

// The handler runs on a thread of its own and only records; the closing events wait in it for
// the process to end. What it has recorded by now is all there is.
int hold_back() {
    return received.load();
}

void* wake_handle() {
    return wake_event;
}

}  // namespace pelicote::interrupt
