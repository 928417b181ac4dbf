#include "Pelicote/parameters/ParameterRules.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "util/Paths.h"
#include "util/Text.h"

namespace pelicote {

std::optional<std::string> accepted_agent(std::string_view value) {
    std::string agent = text::to_upper(value);
    if (agent != "J_ORACLE" && agent != "J_ORACLE_RAC") return std::nullopt;
    return agent;
}

std::optional<std::string> accepted_instance(std::string_view value) {
    std::string instance = text::capitalize(value);
    if (instance.rfind("Instance", 0) != 0) return std::nullopt;
    return instance;
}

bool names_regular_file(std::string_view path) {
    return path.find('\0') == std::string_view::npos && paths::is_regular_file(std::string(path));
}

bool names_folder(std::string_view path) {
    return path.find('\0') == std::string_view::npos && paths::is_directory(std::string(path));
}

std::string why_not_regular_file(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return "a path cannot hold a NUL byte";
    std::error_code error;
    const auto status = std::filesystem::status(paths::native(path), error);
    if (error) return error.message();
    switch (status.type()) {
        case std::filesystem::file_type::regular:
            return "it is a file";  // not refused: callers ask only about a path they refused
        case std::filesystem::file_type::not_found:
            return "No such file or directory";
        case std::filesystem::file_type::directory:
            return "it is a folder, not a file";
        default:
            return "it is not a regular file";
    }
}

std::string shown_value(std::string_view value) {
    const bool plain = std::none_of(value.begin(), value.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == '\x7f';
    });
    return plain ? fmt::format("'{}'", value) : fmt::format("{:?}", value);
}

}  // namespace pelicote
