#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

// What the program asks of the operating system about itself and its host.
namespace pelicote::sys {

// Sets the process up as the program expects: on Unix a write to a child that has gone away
// fails instead of ending the process (SIGPIPE is ignored); on Windows the console shows UTF-8
// until the process ends, when it gets its own code page back, and std::cin reads what is typed
// at the console as UTF-8.
void prepare_process();

// The value of the environment variable `name` in UTF-8 (Windows keeps the environment in
// UTF-16, and its narrow copy is in the ANSI code page); nothing when it is not set.
std::optional<std::string> environment_variable(const std::string& name);

// The command line's arguments in UTF-8 (Windows hands `argv` over in its ANSI code page).
std::vector<std::string> arguments(int argc, char** argv);

long process_id();

// The machine's host name. Throws Error naming the call when the system cannot tell.
std::string host_name();

// The account name of the user the process runs as; empty when the system cannot tell.
std::string account_name();

// `when` in the local time zone.
std::tm local_time(std::time_t when);

}  // namespace pelicote::sys
