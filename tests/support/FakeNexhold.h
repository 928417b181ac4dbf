#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace pelicote::testing {

// The fake_nexhold program running on 127.0.0.1 for one test. `config` is its configuration
// (see tests/fakes/fake_nexhold.cpp) without "port_file", "record" and "lifetime_s", which are
// filled in. The server is stopped (SIGTERM, then SIGKILL) when the object goes.
class FakeNexhold {
  public:
    explicit FakeNexhold(nlohmann::json config = nlohmann::json::object());
    ~FakeNexhold();
    FakeNexhold(const FakeNexhold&) = delete;
    FakeNexhold& operator=(const FakeNexhold&) = delete;

    int port() const { return port_; }
    std::string address() const;   // "127.0.0.1:<port>"
    std::string base_url() const;  // "http://127.0.0.1:<port>/webconsole/api/"
    // The requests received so far, in order: {method, path, query, headers, body[, form]}.
    std::vector<nlohmann::json> requests() const;

  private:
    TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace pelicote::testing
