#include "DravelinAPI/Answers.h"

#include <fmt/format.h>

#include "util/Error.h"

namespace pelicote::answers {

const log::Logger& logger() {
    static const log::Logger channel("DravelinAPI");
    return channel;
}

const nlohmann::json& member(const nlohmann::json& object, std::string_view name) {
    if (object.is_object()) {
        auto found = object.find(std::string(name));
        if (found != object.end()) return *found;
    }
    throw Error(fmt::format("The Nexhold answer has no \"{}\" member", name));
}

bool is_integer(const nlohmann::json& value, std::int64_t expected) {
    if (value.is_number_unsigned())
        return expected >= 0 && value.get<std::uint64_t>() == static_cast<std::uint64_t>(expected);
    return value.is_number_integer() && value.get<std::int64_t>() == expected;
}

std::string as_text(const nlohmann::json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

}  // namespace pelicote::answers
