// Loaded into a program with LD_PRELOAD, it sends the program SIGTERM from its initialiser:
// while the dynamic loader initialises the shared libraries, after the program's
// pre-initialisers and before any of its own static objects exist. A signal in the program's
// first milliseconds, on cue rather than by timing.
#include <signal.h>

namespace {

[[gnu::constructor]] void signal_while_loading() {
    ::raise(SIGTERM);
}

}  // namespace
