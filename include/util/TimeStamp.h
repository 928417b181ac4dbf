#pragma once

#include <string>

namespace pelicote {

// The current time as whole seconds since the Unix epoch, in decimal digits.
std::string time_stamp();

}  // namespace pelicote
