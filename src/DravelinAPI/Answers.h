#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "util/Log.h"

// Helpers shared by the units of DravelinAPI for reading the Nexhold's answers.
namespace pelicote::answers {

// The module's log channel, "DravelinAPI".
const log::Logger& logger();

// The member `name` of `object`. Throws Error when `object` is not a JSON object or lacks it.
const nlohmann::json& member(const nlohmann::json& object, std::string_view name);

// True iff `value` is a JSON integer (not a float, text or flag) equal to `expected`.
bool is_integer(const nlohmann::json& value, std::int64_t expected);

// A JSON value as plain text: a text as it stands, anything else as its JSON form (a number as
// its digits).
std::string as_text(const nlohmann::json& value);

}  // namespace pelicote::answers
