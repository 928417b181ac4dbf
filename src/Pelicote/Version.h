#pragma once

#include <string_view>

namespace pelicote {

// The program's version ("1.0.0"), as `--version` shows it.
std::string_view program_version();

}  // namespace pelicote
