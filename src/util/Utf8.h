#pragma once

#include <string_view>

namespace pelicote::text {

// True iff `bytes` is well-formed UTF-8: shortest forms only, no surrogates, nothing above
// U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

}  // namespace pelicote::text
