#pragma once

#include <memory>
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
// must hold the delete permission and RMAN external pruning must be allowed.
GateResult authenticate(const std::string& authfile, const Credentials& credentials);

}  // namespace pelicote
