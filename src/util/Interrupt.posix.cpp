#include "util/Interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "util/Error.h"

namespace pelicote::interrupt {

namespace {

volatile sig_atomic_t received = 0;
int wake_pipe[2] = {-1, -1};

// Async-signal-safe: one flag and one byte. The pipe is never drained, so that every later
// wait sees it readable at once.
void on_signal(int signal) {
    if (received == 0) received = signal;
    const char byte = 1;
    [[maybe_unused]] ssize_t ignored = ::write(wake_pipe[1], &byte, 1);
}

sigset_t our_signals() {
    sigset_t ours;
    sigemptyset(&ours);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ours, signal);
    return ours;
}

// install() without exceptions: the name of the call that failed, or nullptr.
const char* try_install() noexcept {
    if (wake_pipe[0] < 0 && ::pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return "pipe2";
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read of the terminal at a prompt must return, not wait for a line.
    action.sa_flags = 0;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        if (::sigaction(signal, &action, nullptr) != 0) return "sigaction";
    // A parent may have started us with these signals blocked (they stay pending, unseen): a
    // run that cannot be stopped would be worse than one that stops at its first wait.
    const sigset_t ours = our_signals();
    if (::sigprocmask(SIG_UNBLOCK, &ours, nullptr) != 0) return "sigprocmask";
    return nullptr;
}

}  // namespace

void install() {
    if (const char* call = try_install()) throw_system_error(call);
}

bool install_early() noexcept {
    return try_install() == nullptr;
}

int pending() {
    return received;
}

int hold_back() {
    const sigset_t ours = our_signals();
    ::sigprocmask(SIG_BLOCK, &ours, nullptr);
    // One that came between the last delivery and the block waits in the pending set.
    sigset_t waiting;
    if (received == 0 && ::sigpending(&waiting) == 0) {
        for (int signal : {SIGINT, SIGTERM, SIGHUP})
            if (received == 0 && sigismember(&waiting, signal)) received = signal;
    }
    return received;
}

int wake_fd() {
    return wake_pipe[0];
}

}  // namespace pelicote::interrupt
