// The Nexhold's answers, served by a stub transport: answers to User, Permissions, the pruning
// command, Client, the RAC command and the job history, separated by NUL. Every check and
// command either succeeds or fails with our own error of bounded length; the token travels in
// the "authtoken" header field and nowhere else, and no message shows it unless an answer
// handed it back.
#include "DBCredentials/Credentials.h"
#include "DravelinAPI/ApiInstance.h"
#include "FuzzSupport.h"
#include "util/Error.h"

using namespace pelicote;

namespace {

const std::string TOKEN = "tok-9f3a7c-fuzz";

class StubTransport : public http::Transport {
  public:
    explicit StubTransport(std::string_view input)
        : input_(input), answers_(fuzz::parts(input, 6)) {
        answers_.resize(6);
        for (auto answer : answers_) echoes_token_ |= answer.find(TOKEN) != std::string_view::npos;
    }

    std::string send(std::string_view, const std::string& url, const http::Fields& query,
                     const http::Fields& headers, const std::string& body) const override {
        auto found = headers.find("authtoken");
        fuzz::check(found != headers.end() && found->second == TOKEN, "a request without the token",
                    input_);
        if (!echoes_token_) {
            for (const auto& [name, value] : headers)
                fuzz::check(name == "authtoken" || value.find(TOKEN) == std::string::npos,
                            "the token in another header field", input_);
            for (const auto& [name, value] : query)
                fuzz::check(value.find(TOKEN) == std::string::npos, "the token in the query",
                            input_);
            fuzz::check(
                url.find(TOKEN) == std::string::npos && body.find(TOKEN) == std::string::npos,
                "the token in the URL or the body", input_);
        }
        return std::string(answers_[answer_index(url, body)]);
    }

    // The message of a failure: ours, bounded, and without the token.
    void check_failure(const std::exception& failure) const {
        const std::string_view message = failure.what();
        fuzz::check(message.size() <= 1024, "a message longer than 1 KiB", input_);
        fuzz::check(echoes_token_ || message.find(TOKEN) == std::string_view::npos,
                    "a message shows the token", input_);
    }

  private:
    static size_t answer_index(const std::string& url, const std::string& body) {
        if (url.ends_with("/User")) return 0;
        if (url.ends_with("/Permissions")) return 1;
        if (url.ends_with("/Client")) return 3;
        if (body.find("PRUNING") != std::string::npos) return 2;
        if (body.find("racDBInstance") != std::string::npos ||
            body.find("App_GetAssociatedDBInstanceListReq") != std::string::npos)
            return 4;
        return 5;
    }

    std::string_view input_;
    std::vector<std::string_view> answers_;
    bool echoes_token_ = false;
};

const Credentials& credentials() {
    static const Credentials record({"c/p@h:1/cat", "s/p@h:1/orcl"}, {"", "orcl"}, "", "",
                                    "/nonexistent", "/nonexistent/Quennix", "nexhold", "client",
                                    "/nonexistent");
    return record;
}

template <class Call>
void run(const StubTransport& transport, Call call) {
    try {
        call();
    } catch (const Error& failure) {
        transport.check_failure(failure);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto transport = std::make_shared<StubTransport>(fuzz::as_text(data, size));
    const ApiInstance api("http://nexhold/webconsole/api/", TOKEN, "admin", transport);
    run(*transport, [&] { api.authenticate(); });
    try {
        api.check_rman_pruning();
    } catch (...) {
        fuzz::fail("the pruning test, which never fails, failed", fuzz::as_text(data, size));
    }
    run(*transport, [&] { api.verify_registration_rac("ORCL1"); });
    run(*transport, [&] { api.get_job_ids(credentials(), DateTime{2024, 1, 1}, std::nullopt); });
    run(*transport, [&] { api.execute_jcommand("joperation execute", std::nullopt, true); });
    return 0;
}
