#include "Pelicote/Gate.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "Pelicote/site/Settings.h"
#include "util/Error.h"
#include "util/OutFile.h"
#include "util/Platform.h"
#include "util/System.h"

namespace pelicote {

namespace {

// A token file is one short line; anything far larger is not a token file.
constexpr size_t TOKEN_FILE_LIMIT = 1 << 20;

std::string read_token(const std::string& authfile) {
    std::string token = log::log_failure(
        logger, fmt::format("Something went wrong while parsing auth token file at {}", authfile),
        [&] { return read_file(authfile, TOKEN_FILE_LIMIT); });
    const size_t end = token.find('\n');
    if (end == std::string::npos) return token;
    // A carriage return counts as part of the line end only right before the line feed.
    token.resize(end > 0 && token[end - 1] == '\r' ? end - 1 : end);
    return token;
}

GateResult refused(std::string message) {
    return {false, std::move(message), nullptr};
}

GateResult ask_nexhold(const Credentials& credentials, std::string token) {
    auto dv_api = std::make_unique<ApiInstance>(
        fmt::format("http://{}/webconsole/api/", credentials.nh_host), std::move(token), "admin");
    if (!dv_api->authenticate()) return refused("User does not meet required permissions");
    if (!dv_api->check_rman_pruning()) return refused("Disable RMAN external pruning");
    return {true, "User authentication successful", std::move(dv_api)};
}

}  // namespace

std::string login_name() {
    for (const char* variable : {"LOGNAME", "USER", "LNAME", "USERNAME"}) {
        const auto value = sys::environment_variable(variable);
        if (value && !value->empty()) return *value;
    }
    return sys::account_name();
}

std::optional<std::string> login_refusal() {
    if (platform::checks_login_name(platform::CURRENT) && login_name() != "oracle")
        return "User not logged in as oracle";
    return std::nullopt;
}

GateResult authenticate(const std::string& authfile, const Credentials& credentials) {
    if (auto refusal = login_refusal()) return refused(*refusal);
    std::string token = read_token(authfile);
    log::hide(token);
    try {
        return ask_nexhold(credentials, std::move(token));
    } catch (const std::exception& e) {
        // The run ends with this text on the console; the log must tell the same.
        logger.exception(e);
        throw;
    }
}

}  // namespace pelicote
