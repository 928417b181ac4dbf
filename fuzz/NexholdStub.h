#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "DBCredentials/Credentials.h"
#include "DravelinAPI/ApiInstance.h"
#include "FuzzSupport.h"
#include "util/Error.h"

// A Nexhold served from memory for the harnesses nexhold_<answer>: the input is the answer to one
// kind of request, and every other request gets a good answer, so that each harness spends its
// runs on one answer and reaches what follows it. The stub checks that the token travels in the
// "authtoken" header field and nowhere else, and that no failure shows it unless the answer
// handed it back.
namespace pelicote::fuzz {

enum class NexholdAnswer : std::size_t { user, permissions, pruning, client, rac, jobs };

inline const std::string NEXHOLD_TOKEN = "tok-9f3a7c-fuzz";

class NexholdStub : public http::Transport {
  public:
    NexholdStub(NexholdAnswer fuzzed, std::string_view input)
        : fuzzed_(fuzzed),
          input_(input),
          echoes_token_(input.find(NEXHOLD_TOKEN) != std::string_view::npos) {}

    std::string send(std::string_view, const std::string& url, const http::Fields& query,
                     const http::Fields& headers, const std::string& body) const override {
        auto found = headers.find("authtoken");
        check(found != headers.end() && found->second == NEXHOLD_TOKEN,
              "a request without the token", input_);
        if (!echoes_token_) {
            for (const auto& [name, value] : headers)
                check(name == "authtoken" || value.find(NEXHOLD_TOKEN) == std::string::npos,
                      "the token in another header field", input_);
            for (const auto& [name, value] : query)
                check(value.find(NEXHOLD_TOKEN) == std::string::npos, "the token in the query",
                      input_);
            check(url.find(NEXHOLD_TOKEN) == std::string::npos &&
                      body.find(NEXHOLD_TOKEN) == std::string::npos,
                  "the token in the URL or the body", input_);
        }
        const NexholdAnswer asked = answer_to(url, body);
        return std::string(asked == fuzzed_ ? input_ : GOOD[static_cast<std::size_t>(asked)]);
    }

    // The message of a failure: ours, bounded, and without the token.
    void check_failure(const std::exception& failure) const {
        const std::string_view message = failure.what();
        check(message.size() <= 1024, "a message longer than 1 KiB", input_);
        check(echoes_token_ || message.find(NEXHOLD_TOKEN) == std::string_view::npos,
              "a message shows the token", input_);
    }

  private:
    static NexholdAnswer answer_to(const std::string& url, const std::string& body) {
        if (url.ends_with("/User")) return NexholdAnswer::user;
        if (url.ends_with("/Permissions")) return NexholdAnswer::permissions;
        if (url.ends_with("/Client")) return NexholdAnswer::client;
        if (body.find("PRUNING") != std::string::npos) return NexholdAnswer::pruning;
        if (body.find("App_GetAssociatedDBInstanceListReq") != std::string::npos)
            return NexholdAnswer::rac;
        return NexholdAnswer::jobs;
    }

    static constexpr std::array<std::string_view, 6> GOOD = {
        R"({"users":[{"userEntity":{"userName":"admin","userId":1}}]})",
        R"({"permissions":[{"permissionId":34}]})",
        R"({"paramRespList":[{"param":"DA_CONFIG_DISABLE_RMAN_EXTERNAL_PRUNING","value":0}]})",
        R"({"clientId":2})",
        R"(<App_GetAssociatedDBInstanceListResp><racDBInstance instanceOracleSID="orcl1"/></App_GetAssociatedDBInstanceListResp>)",
        "JOBID  Status  Client\n-----  ------  ------\n811  Completed  dbhost01\n"};

    NexholdAnswer fuzzed_;
    std::string_view input_;
    bool echoes_token_;
};

inline const Credentials& nexhold_credentials() {
    static const Credentials record({"c/p@h:1/cat", "s/p@h:1/orcl"}, {"", "orcl"}, "", "",
                                    "/nonexistent", "/nonexistent/Quennix", "nexhold", "client",
                                    "/nonexistent");
    return record;
}

// Runs `call` on a client whose `fuzzed` answer is `input`; a failure must be our own Error
// and pass check_failure.
template <class Call>
void with_nexhold(NexholdAnswer fuzzed, std::string_view input, Call call) {
    auto stub = std::make_shared<NexholdStub>(fuzzed, input);
    const ApiInstance api("http://nexhold/webconsole/api/", NEXHOLD_TOKEN, "admin", stub);
    try {
        call(api);
    } catch (const Error& failure) {
        stub->check_failure(failure);
    }
}

}  // namespace pelicote::fuzz
