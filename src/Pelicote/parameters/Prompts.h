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

// As ask(), for an answer that must not show on the screen (a connection string, which carries
// a password). When `in` is std::cin and standard input is a terminal, the terminal's echo is
// off from before the prompt is written until the line has been read, and a line end is written
// after the answer in place of the Enter that was not echoed. On any other input, exactly ask().
std::optional<std::string> ask_secret(std::istream& in, std::ostream& out, std::string_view prompt);

// A whole decimal number as typed: ASCII whitespace around it and one leading sign allowed,
// nothing else. Values beyond the range of long long are clamped to it (every use treats a
// huge count or choice the same as a merely large one).
std::optional<long long> parse_whole_number(std::string_view text);

}  // namespace pelicote
