// The status command's "Name = value" lines and the properties file's "KEY value" entries,
// each compared with a model written another way: a regular expression for the properties
// (Python's "(?<=KEY\s)\S+" read as "KEY\s(\S+)"), the plain definition for the status value.
#include <regex>

#include "FuzzSupport.h"
#include "Pelicote/site/Installation.h"
#include "util/Text.h"

using namespace pelicote;

namespace {

// \s of the "C" locale is blank, tab, LF, VT, FF and CR, as text::is_space.
std::optional<std::string> property_model(const std::string& content, const std::regex& form) {
    std::smatch match;
    if (!std::regex_search(content, match, form)) return std::nullopt;
    return match[1].str();
}

std::string status_model(std::string_view line) {
    std::string_view value = line.substr(line.find_last_of('=') + 1);
    while (!value.empty() && text::is_space(value.front())) value.remove_prefix(1);
    while (!value.empty() && text::is_space(value.back())) value.remove_suffix(1);
    return std::string(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    fuzz::check(status_value(input) == status_model(input), "status value differs from model",
                input);
    static const std::pair<const char*, std::regex> keys[] = {
        {"NHHOSTNAME", std::regex("NHHOSTNAME\\s(\\S+)")},
        {"NHCLIENTNAME", std::regex("NHCLIENTNAME\\s(\\S+)")}};
    for (const auto& [key, form] : keys) {
        auto found = find_property(input, key);
        if (found) fuzz::check(!found->empty(), "an empty property value", input);
        // The standard library's regular expressions recurse per character.
        if (size <= 256)
            fuzz::check(found == property_model(std::string(input), form),
                        "property differs from model", input);
    }
    return 0;
}
