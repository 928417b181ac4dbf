#pragma once

#include <string>

namespace pelicote::interrupt {

// A signal asked the run to stop. Not an std::exception, so that no per-source handler takes it
// for a failure of that source; it unwinds to the run, reaping children and removing
// half-written files on the way.
struct Interrupted {
    int signal;
};

// Makes SIGINT, SIGTERM and SIGHUP record themselves instead of ending the process, and lets
// them through if the parent left them blocked (one already pending is recorded at once). The
// handler only notes the signal and wakes the waits; blocking calls in progress return early
// (EINTR). main() calls it first of all, so that no signal finds the default action.
void install();

#ifndef _WIN32
// install() for the very start of the process, before the C++ runtime and the program's static
// objects exist: no exception, no allocation. False when a call failed; install() then fails
// with the reason.
bool install_early() noexcept;
#endif

// The first signal received since install(), or 0.
int pending();

// Holds SIGINT, SIGTERM and SIGHUP back from now on (one that comes later stays undelivered,
// and goes with the process) and returns the first signal received, one held back at this
// moment included, or 0. For the end of the run: what it returns is the last word on signals.
int hold_back();

#ifdef _WIN32
// An event (a HANDLE) that is set, and stays so, once a console control event has arrived;
// null before install(). Waits wait for it beside what they wait for.
void* wake_handle();
#else
// A descriptor that becomes readable, and stays so, once a signal has arrived; -1 before
// install(). Waits poll it beside what they wait for.
int wake_fd();
#endif

// Throws Interrupted when a signal has arrived.
void check();

// The exit status after `signal`: 130 for SIGINT, 143 for SIGTERM and SIGHUP.
int exit_status(int signal);

// What the run is doing, for the record of an interruption ("RMAN was deleting pieces for
// source X"). A Step names it while it lives and restores the previous one when it goes. Once a
// signal has arrived the step no longer changes: it stays what was being done then.
class Step {
  public:
    explicit Step(std::string what);
    ~Step();
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

  private:
    std::string previous_;
};

const std::string& current_step();

}  // namespace pelicote::interrupt
