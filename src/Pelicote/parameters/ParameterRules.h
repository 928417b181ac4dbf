#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelicote {

// The date-time format as users see it in prompts and messages.
inline constexpr std::string_view DATE_FORMAT_SHOWN = "MM/DD/YYYY HH:MM:SS";
inline constexpr std::string_view DEFAULT_AGENT = "J_ORACLE";
inline constexpr std::string_view DEFAULT_INSTANCE = "Instance001";

// What a refused value is not, for the line that follows a parameter failure's message:
// "'oracle' is neither J_ORACLE nor J_ORACLE_RAC".
inline constexpr std::string_view AGENT_EXPECTED = "is neither J_ORACLE nor J_ORACLE_RAC";
inline constexpr std::string_view INSTANCE_EXPECTED = "does not begin with Instance";
inline constexpr std::string_view DATE_EXPECTED =
    "is not a calendar date and time written MM/DD/YYYY HH:MM:SS";

// The agent type upper-cased, when it is "J_ORACLE" or "J_ORACLE_RAC".
std::optional<std::string> accepted_agent(std::string_view value);

// The instance name with its first character upper-cased and all others lower-cased, when
// that begins with "Instance".
std::optional<std::string> accepted_instance(std::string_view value);

// True iff `path` names an existing regular file (folder), symbolic links followed, a
// relative path taken from the current working folder. A path holding a NUL byte names
// nothing, rather than the file its first part would name.
bool names_regular_file(std::string_view path);
bool names_folder(std::string_view path);

// Why `path` names no regular file: the system's error for it (such as "No such file or
// directory"), or what it names instead.
std::string why_not_regular_file(std::string_view path);

// `value` between single quotes for a message line; a value holding a control character (a
// line break of a continued value, an escape sequence) is written with escapes instead, so
// that it can neither break the line nor act on the terminal.
std::string shown_value(std::string_view value);

}  // namespace pelicote
