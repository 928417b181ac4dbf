#include "util/Paths.h"

#include <filesystem>
#include <vector>

#include "util/Error.h"
#include "util/Platform.h"

namespace pelicote::paths {

namespace {

bool is_separator(platform::Os os, char c) {
    // Windows takes either slash; other systems only their own.
    return c == platform::dir_separator(os) || (os == platform::Os::Windows && c == '/');
}

// The part that stays whatever follows: "/" or "\\", or on Windows a drive ("C:" or "C:\\");
// empty for a relative path.
std::string_view root_of(platform::Os os, std::string_view path) {
    if (os == platform::Os::Windows && path.size() >= 2 && path[1] == ':')
        return path.substr(0, path.size() > 2 && is_separator(os, path[2]) ? 3 : 2);
    if (!path.empty() && is_separator(os, path.front())) return path.substr(0, 1);
    return {};
}

// The components of `path` after its root, with "." and empty ones dropped and each ".."
// taking the one before it (kept when there is none, unless the path is rooted).
std::vector<std::string_view> components(platform::Os os, std::string_view path, bool rooted) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = start;
        while (end < path.size() && !is_separator(os, path[end])) ++end;
        std::string_view part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part != "..") {
            parts.push_back(part);
        } else if (!parts.empty() && parts.back() != "..") {
            parts.pop_back();
        } else if (!rooted) {
            parts.push_back(part);
        }
    }
    return parts;
}

}  // namespace

std::string normalize_for(platform::Os os, std::string_view path) {
    if (path.empty()) return ".";
    const std::string_view root = root_of(os, path);
    std::string out(root);
    if (!out.empty() && is_separator(os, out.back())) out.back() = platform::dir_separator(os);
    const auto parts = components(os, path.substr(root.size()), !root.empty());
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += platform::dir_separator(os);
        out += parts[i];
    }
    return out.empty() ? "." : out;
}

std::string join_for(platform::Os os, std::string_view head, std::string_view tail) {
    if (!root_of(os, tail).empty()) return std::string(tail);
    if (head.empty()) return std::string(tail);
    std::string out(head);
    if (!is_separator(os, out.back())) out += platform::dir_separator(os);
    out += tail;
    return out;
}

std::string normalize(std::string_view path) {
    return normalize_for(platform::CURRENT, path);
}

std::string join(std::string_view head, std::string_view tail) {
    return join_for(platform::CURRENT, head, tail);
}

std::string absolute(std::string_view path) {
    if (!root_of(platform::CURRENT, path).empty()) return normalize(path);
    std::error_code failure;
    const auto here = std::filesystem::current_path(failure);
    if (failure) throw Error("Could not find the current folder: " + failure.message());
    return normalize(join(utf8(here), path));
}

bool is_regular_file(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::is_regular_file(native(path), ignored);
}

bool is_directory(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::is_directory(native(path), ignored);
}

std::filesystem::path native(std::string_view path) {
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

std::string utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace pelicote::paths
