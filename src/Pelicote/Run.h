#pragma once

#include <string>
#include <vector>

namespace pelicote {

// The whole run, from the command line to "Script complete". Returns the exit status; a
// failure outside the per-source loop escapes as an Error.
int run(const std::vector<std::string>& argv);

}  // namespace pelicote
