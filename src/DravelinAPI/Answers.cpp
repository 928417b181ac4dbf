#include "Answers.h"

#include <fmt/format.h>

#include "util/Error.h"

namespace pelicote::answers {

const log::Logger& logger() {
    static const log::Logger channel("DravelinAPI");
    return channel;
}

void fail(const std::string& message) {
    logger().error(message);
    throw Error(message);
}

bool nested_deeper_than(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_text = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_text) {
            if (c == '\\') ++i;
            in_text = c != '"';
        } else if (c == '"') {
            in_text = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

namespace {

// An answer may echo what it was sent, the token included.
std::string redacted(std::string_view text, std::string_view secret) {
    std::string out(text);
    if (secret.empty()) return out;
    for (size_t at = 0; (at = out.find(secret, at)) != std::string::npos; at += 3)
        out.replace(at, secret.size(), "***");
    return out;
}

}  // namespace

std::string excerpt(std::string_view answer, std::string_view secret) {
    const std::string text = redacted(answer.substr(0, 2 * EXCERPT_LIMIT + secret.size()), secret);
    std::string out = "\"";
    for (unsigned char c : std::string_view(text).substr(0, EXCERPT_LIMIT)) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\')
            out += static_cast<char>(c);
        else
            out += fmt::format("\\x{:02X}", c);
    }
    out += '"';
    if (text.size() > EXCERPT_LIMIT) out += "...";
    return out;
}

nlohmann::json parse(std::string_view text, std::string_view endpoint, std::string_view secret) {
    // The reader itself does not recurse, but printing or walking what it builds would.
    if (nested_deeper_than(text, MAX_DEPTH))
        fail(fmt::format("The Nexhold's answer to {} is nested too deeply", endpoint));
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        fail(fmt::format("The Nexhold's answer to {} is not JSON (syntax error at byte {}): {}",
                         endpoint, e.byte, excerpt(text, secret)));
    } catch (const nlohmann::json::exception& e) {
        // A number out of range, text that is not UTF-8 and the like; the library's own text
        // quotes the answer without bound, so only its identifier is kept.
        fail(fmt::format("The Nexhold's answer to {} is not JSON (JSON reader error {}): {}",
                         endpoint, e.id, excerpt(text, secret)));
    }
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

std::string as_text(const nlohmann::json& value, std::string_view name) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number()) return value.dump();
    throw Error(fmt::format("The Nexhold's \"{}\" is neither a text nor a number", name));
}

}  // namespace pelicote::answers
