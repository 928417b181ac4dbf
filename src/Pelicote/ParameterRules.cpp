#include "ParameterRules.h"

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

}  // namespace pelicote
