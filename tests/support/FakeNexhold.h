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

// A socket on 127.0.0.1 that listens; the kernel completes connections, nobody reads them: a
// Nexhold that takes a request and never answers.
class SilentListener {
  public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int fd() const { return fd_; }
    int port() const { return port_; }
    std::string address() const;   // "127.0.0.1:<port>"
    std::string base_url() const;  // "http://127.0.0.1:<port>/webconsole/api/"

  private:
    int fd_ = -1;
    int port_ = 0;
};

// A fake_nexhold left running for use by hand, beyond the life of the process that started it.
struct DetachedNexhold {
    pid_t pid = -1;
    int port = 0;
    std::string config_path{};  // also tells this server apart from a later process of its pid
};

// Starts fake_nexhold with `config` (as for FakeNexhold) in a session of its own, its standard
// streams on /dev/null, its configuration and request record in `dir`, ending by itself after
// `lifetime_s`. Throws when it does not start listening within 10 s.
DetachedNexhold start_detached_nexhold(nlohmann::json config, const std::string& dir,
                                       int lifetime_s);

// Stops a server that start_detached_nexhold() started (SIGTERM, then SIGKILL after 5 s) and
// returns once it has gone; nothing when it has ended already.
void stop_detached_nexhold(const DetachedNexhold& server);

}  // namespace pelicote::testing
