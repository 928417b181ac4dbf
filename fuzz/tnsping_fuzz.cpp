// tnsping's connect descriptor and the agent tool's "name|home" listing. Descriptor entries
// are compared with a regular expression for "KEY = value" closed by ")", "(" or white space;
// the listing with a model that reads it line by line through a stream.
#include <regex>
#include <sstream>

#include "DBCredentials/Credentials.h"
#include "FuzzSupport.h"
#include "util/Error.h"
#include "util/Text.h"

using namespace pelicote;

namespace {

std::optional<std::string> descriptor_model(const std::string& text, const std::regex& form) {
    std::smatch match;
    if (!std::regex_search(text, match, form)) return std::nullopt;
    return match[1].str();
}

// The first line (its line end kept, as the tool's reader keeps it in a lone field) whose first
// "|" field equals `name` ignoring ASCII case; nothing, or "" for a line without a home.
std::optional<std::optional<std::string>> listing_model(const std::string& listing,
                                                        const std::string& name) {
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        if (!lines.eof()) line += '\n';
        const size_t bar = line.find('|');
        if (text::to_lower(line.substr(0, bar)) != text::to_lower(name)) continue;
        if (bar == std::string::npos) return std::optional<std::string>();
        const std::string home = line.substr(bar + 1, line.find('|', bar + 1) - bar - 1);
        return std::optional<std::string>(std::string(text::trim(home)));
    }
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto pieces = fuzz::parts(fuzz::as_text(data, size), 2);
    const std::string descriptor(pieces[0]);
    static const std::pair<const char*, std::regex> keys[] = {
        {"HOST", std::regex("HOST\\s=\\s([^()\\s]+)[()\\s]")},
        {"PORT", std::regex("PORT\\s=\\s([^()\\s]+)[()\\s]")},
        {"SERVICE_NAME", std::regex("SERVICE_NAME\\s=\\s([^()\\s]+)[()\\s]")}};
    for (const auto& [key, form] : keys) {
        auto value = find_descriptor_value(descriptor, key);
        // The standard library's regular expressions recurse per character.
        if (descriptor.size() <= 256)
            fuzz::check(value == descriptor_model(descriptor, form),
                        "descriptor differs from model", descriptor);
    }
    const std::string listing(pieces.size() > 1 ? pieces[1] : "");
    const std::string name = descriptor.substr(0, 16);
    std::optional<std::optional<std::string>> found;
    try {
        if (auto home = find_oracle_home(listing, name)) found = home;
    } catch (const Error&) {
        found = std::optional<std::string>();  // a matching line without a home
    }
    fuzz::check(found == listing_model(listing, name), "listing differs from model", listing);
    return 0;
}
