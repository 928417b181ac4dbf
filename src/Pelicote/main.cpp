#include <iostream>

#include "Run.h"
#include "util/Error.h"
#include "util/Interrupt.h"
#include "util/System.h"

int main(int argc, char** argv) {
    try {
        // First of all: a signal that came before this would end the process unrecorded.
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
