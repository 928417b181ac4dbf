#include "util/Interrupt.h"

#include <csignal>
#include <utility>

namespace pelicote::interrupt {

namespace {

std::string step = "starting";

}  // namespace

void check() {
    if (const int signal = pending()) throw Interrupted{signal};
}

int exit_status(int signal) {
    return signal == SIGINT ? 130 : 143;
}

// Once a signal has arrived the step stays as it was, so that the record of the interruption,
// written after the unwinding, names what was being done.
Step::Step(std::string what) : previous_(pending() ? step : std::exchange(step, std::move(what))) {}

Step::~Step() {
    if (!pending()) step = std::move(previous_);
}

const std::string& current_step() {
    return step;
}

}  // namespace pelicote::interrupt
