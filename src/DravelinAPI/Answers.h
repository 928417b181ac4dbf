#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "util/Log.h"

// Helpers shared by the units of DravelinAPI for reading the Nexhold's answers.
namespace pelicote::answers {

// The deepest nesting of arrays and objects, or of XML elements, that an answer may have. The
// Nexhold's answers are a few levels deep; the limit keeps a hostile answer from exhausting
// the stack of any code that walks or prints it.
inline constexpr std::size_t MAX_DEPTH = 64;

// How much of an answer a message may quote.
inline constexpr std::size_t EXCERPT_LIMIT = 200;

// The module's log channel, "DravelinAPI".
const log::Logger& logger();

// Logs `message` as an ERROR record and throws it as an Error.
[[noreturn]] void fail(const std::string& message);

// `text` parsed as JSON. An answer nested deeper than MAX_DEPTH fails with "The Nexhold's
// answer to <endpoint> is nested too deeply"; one the JSON reader refuses fails with "The
// Nexhold's answer to <endpoint> is not JSON (<reason>): <excerpt>", the excerpt without
// `secret`. Both are logged; no exception of the JSON reader passes out.
nlohmann::json parse(std::string_view text, std::string_view endpoint,
                     std::string_view secret = {});

// True iff `text` opens more than `limit` arrays or objects inside one another. Brackets
// inside JSON texts do not count; malformed text is left to the parser.
bool nested_deeper_than(std::string_view text, std::size_t limit);

// At most EXCERPT_LIMIT bytes of `text`, in double quotes, every byte outside printable ASCII
// (and the quote and backslash) written as \xNN so that it stays one line; "..." marks a cut.
// Each occurrence of a non-empty `secret` is replaced by "***" before the text is cut.
std::string excerpt(std::string_view text, std::string_view secret = {});

// The member `name` of `object`. Throws Error when `object` is not a JSON object or lacks it.
const nlohmann::json& member(const nlohmann::json& object, std::string_view name);

// True iff `value` is a JSON integer (not a float, text or flag) equal to `expected`.
bool is_integer(const nlohmann::json& value, std::int64_t expected);

// The member `name`'s value as plain text: a text as it stands, a number as its digits.
// Throws Error for any other value (an object or a list is never written out whole).
std::string as_text(const nlohmann::json& value, std::string_view name);

}  // namespace pelicote::answers
