#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace pelicote {

// Every failure of the program travels as an Error carrying one message text.
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Ends the process at once with `status`, unwinding so that children are reaped and files
// closed. Not an std::exception, so that no per-source handler mistakes it for a failure.
struct ExitRequest {
    int status;
};

// Throws an Error "<call>: <strerror(errno)>" for a failed system call.
[[noreturn]] void throw_system_error(std::string_view call);

// As above, for a call about a named file or program: "<call> <what>: <strerror(errno)>".
[[noreturn]] void throw_system_error(std::string_view call, std::string_view what);

}  // namespace pelicote
