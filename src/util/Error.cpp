#include "util/Error.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace pelicote {

void throw_system_error(std::string_view call) {
    throw Error(fmt::format("{}: {}", call, std::strerror(errno)));
}

void throw_system_error(std::string_view call, std::string_view what) {
    throw Error(fmt::format("{} {}: {}", call, what, std::strerror(errno)));
}

}  // namespace pelicote
