#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace pelicote {

// Writes `prompt` without a line end and flushes it, then reads one line. Returns the line
// exactly as typed, without its LF or CR LF and without trimming; nothing when the input has
// ended before a single character.
std::optional<std::string> ask(std::istream& in, std::ostream& out, std::string_view prompt);

// A whole decimal number as typed: ASCII whitespace around it and one leading sign allowed,
// nothing else. Values beyond the range of long long are clamped to it (every use treats a
// huge count or choice the same as a merely large one).
std::optional<long long> parse_whole_number(std::string_view text);

}  // namespace pelicote
