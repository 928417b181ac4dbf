#include <iostream>

#include "Run.h"
#include "util/Error.h"
#include "util/Interrupt.h"
#include "util/System.h"

#ifdef __ELF__
namespace {

void catch_signals_first() {
    pelicote::interrupt::install_early();
}

// The executable's pre-initialisers run before the initialisers of every shared library and of
// the program's own static objects: the earliest moment a program can act. A signal before it
// ends the process by the default action, unrecorded.
[[gnu::used, gnu::section(".preinit_array")]] void (*const early_signals)() = catch_signals_first;

}  // namespace
#endif

int main(int argc, char** argv) {
    try {
        // Done already where the platform has pre-initialisers; this reports a failure there.
        pelicote::interrupt::install();
        pelicote::sys::prepare_process();
        return pelicote::run(pelicote::sys::arguments(argc, argv));
    } catch (const pelicote::ExitRequest& request) {
        return request.status;
    } catch (const std::exception& failure) {
        std::cerr << failure.what() << std::endl;
        return 1;
    }
}
