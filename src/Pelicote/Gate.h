#pragma once

#include <memory>
#include <optional>
#include <string>

#include "DBCredentials/Credentials.h"
#include "DravelinAPI/ApiInstance.h"

namespace pelicote {

struct GateResult {
    bool authenticated = false;
    std::string auth_message;
    std::unique_ptr<ApiInstance> dv_api;  // the run's client when the gate passed
};

// The authorization gate: the user must be "oracle" (not on Windows), the Nexhold user "admin"
// must hold the delete permission and RMAN external pruning must be allowed. A refusal gives
// authenticated = false and its message, and reads no token file when the user is wrong. The
// token is the token file's first line without its line end. A token file that cannot be read
// is logged and its Error passes on; so is each failure of the Nexhold's checks (an ERROR
// record with the failure's own text, which never holds the token).
GateResult authenticate(const std::string& authfile, const Credentials& credentials);

// The gate's first check on its own, for a run to make before it starts anything: the refusal
// message when the user is not "oracle" (never on Windows), else nothing.
std::optional<std::string> login_refusal();

// The login name of the running user: the first of LOGNAME, USER, LNAME and USERNAME that is set
// and not empty, else the account name of the real user id, else the empty text. A check that
// the tool runs in the expected account, not an access control: the environment can name anyone.
std::string login_name();

}  // namespace pelicote
