#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/Platform.h"

namespace pelicote::paths {

// Normalizes by the text alone: repeated separators, "." components and a trailing separator
// are dropped, and each ".." removes the component before it ("" and "." give "."). The
// separators are this platform's (normalize_for: those of `os`; on Windows both slashes are
// taken, a backslash written, and a drive such as "C:" is part of the root).
std::string normalize(std::string_view path);
std::string normalize_for(platform::Os os, std::string_view path);

// Joins with the platform's separator without normalizing; a `tail` that is absolute replaces
// `head`.
std::string join(std::string_view head, std::string_view tail);
std::string join_for(platform::Os os, std::string_view head, std::string_view tail);

template <typename... More>
std::string join(std::string_view head, std::string_view tail, const More&... more) {
    return join(join(head, tail), more...);
}

// `path` made absolute against the current working folder, then normalized.
std::string absolute(std::string_view path);

// True when `path` names an existing regular file (symbolic links followed).
bool is_regular_file(const std::string& path);

// True when `path` names an existing folder (symbolic links followed).
bool is_directory(const std::string& path);

// The file system's own form of a UTF-8 path, and back: std::filesystem reads and writes
// narrow texts in the system's code page on Windows, not in UTF-8.
std::filesystem::path native(std::string_view path);
std::string utf8(const std::filesystem::path& path);

}  // namespace pelicote::paths
