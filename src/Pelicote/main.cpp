#include <csignal>
#include <iostream>

#include "Pelicote/Run.h"
#include "util/Error.h"

int main(int argc, char** argv) {
    // A child that has gone away must show up as a failed write, not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        return pelicote::run(std::vector<std::string>(argv, argv + argc));
    } catch (const pelicote::ExitRequest& request) {
        return request.status;
    } catch (const std::exception& failure) {
        std::cerr << failure.what() << std::endl;
        return 1;
    }
}
