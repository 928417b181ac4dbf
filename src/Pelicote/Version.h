#pragma once

namespace pelicote {

// The program's version, as --version and the log show it.
inline constexpr const char* VERSION = "1.1.0";

}  // namespace pelicote
