#include "util/Paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "util/Error.h"

namespace pelicote::paths {

std::string normalize(std::string_view path) {
    if (path.empty()) return ".";
    const bool absolute_path = path.front() == '/';
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!absolute_path) {
                parts.push_back(part);
            }
            continue;
        }
        parts.push_back(part);
    }
    std::string out = absolute_path ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    return out.empty() ? "." : out;
}

std::string join(std::string_view head, std::string_view tail) {
    if (!tail.empty() && tail.front() == '/') return std::string(tail);
    if (head.empty()) return std::string(tail);
    std::string out(head);
    if (out.back() != '/') out += '/';
    out += tail;
    return out;
}

std::string absolute(std::string_view path) {
    if (!path.empty() && path.front() == '/') return normalize(path);
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) throw_system_error("getcwd");
        buffer.resize(buffer.size() * 2);
    }
    return normalize(join(buffer.data(), path));
}

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace pelicote::paths
