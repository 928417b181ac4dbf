#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelicote::text {

// ASCII case changes; bytes outside ASCII are kept as they are.
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);

// First character upper case, all others lower case ("INSTANCE002" -> "Instance002").
std::string capitalize(std::string_view s);

// Removes ASCII whitespace (blank, tab, CR, LF, VT, FF) from both ends.
std::string_view trim(std::string_view s);

bool is_space(char c);

// Splits at every occurrence of `sep`; "a,,b" gives "a", "", "b"; "" gives one empty piece.
std::vector<std::string> split(std::string_view s, std::string_view sep);

std::string join(const std::vector<std::string>& parts, std::string_view sep);

bool starts_with_ignoring_case(std::string_view s, std::string_view prefix);

}  // namespace pelicote::text
