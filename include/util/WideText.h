#pragma once

#include <string>
#include <string_view>

// Windows speaks UTF-16 in its wide calls; the program keeps every text in UTF-8.
namespace pelicote::wide {

// Throws Error when `text` is not valid UTF-8.
std::wstring from_utf8(std::string_view text);
// Replaces what is not valid UTF-16 (a lone surrogate) with U+FFFD.
std::string to_utf8(std::wstring_view text);

// The system's text for an error code of GetLastError(), without its line end.
std::string system_message(unsigned long code);

// The Windows counterparts of throw_system_error, from GetLastError(): an Error
// "<call>: <text>", or "<call> <what>: <text>".
[[noreturn]] void throw_windows_error(std::string_view call);
[[noreturn]] void throw_windows_error(std::string_view call, std::string_view what);

// A security descriptor (a PSECURITY_DESCRIPTOR) whose DACL grants the user the process runs as
// full access and nobody else any, inheriting nothing from the parent object; for objects that
// other users must not open, such as the pipes to a child. Built once and kept for the life of
// the process. Throws Error naming the call when the system cannot build it.
void* owner_only_descriptor();

}  // namespace pelicote::wide
