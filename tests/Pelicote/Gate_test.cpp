#include "Pelicote/Gate.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>

#include "FakeNexhold.h"
#include "TestSupport.h"
#include "util/Error.h"
#include "util/Log.h"

namespace pelicote {
namespace {

using nlohmann::json;
using testing::FakeNexhold;
using testing::TempDir;
using testing::write_text;

const std::string TOKEN = "gate-t0ken-71ce";
const char* const LOGIN_VARIABLES[] = {"LOGNAME", "USER", "LNAME", "USERNAME"};

// Sets the login variables for one test and puts the old values back afterwards.
class LoginEnvironment {
  public:
    LoginEnvironment() {
        for (const char* name : LOGIN_VARIABLES) {
            const char* value = std::getenv(name);
            saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
        }
    }
    ~LoginEnvironment() {
        for (const auto& [name, value] : saved_) set(name, value);
    }
    static void set(const std::string& name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    // Only LOGNAME set, to `name`.
    static void login_as(const std::string& name) {
        for (const char* variable : LOGIN_VARIABLES) ::unsetenv(variable);
        ::setenv("LOGNAME", name.c_str(), 1);
    }

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};

class GateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        log::open_log_file(dir.file("test.log"));
        LoginEnvironment::login_as("oracle");
    }
    void TearDown() override {
        log::close_log_file();
        EXPECT_EQ(log_text().find(TOKEN), std::string::npos) << "the token reached the log";
    }
    std::string log_text() const { return testing::read_text(dir.file("test.log")); }
    Credentials credentials(const std::string& nh_host) const {
        return Credentials({"c/p@h:1/cat", "s/p@h:1/orcl"}, {"", "orcl"}, "", "", dir.path(),
                           "/bin/false", nh_host, "client", dir.path());
    }
    std::string token_file(const std::string& content) const {
        write_text(dir.file("token"), content);
        return dir.file("token");
    }

    LoginEnvironment environment;
    TempDir dir;
};

TEST_F(GateTest, PassesAndKeepsTheClientWhateverTheTokenLineEnd) {
    for (std::string content : {TOKEN + "\n", TOKEN + "\r\n", TOKEN, TOKEN + "\nsecond line\n"}) {
        FakeNexhold server(json{{"token", TOKEN}});
        GateResult result = authenticate(token_file(content), credentials(server.address()));
        EXPECT_TRUE(result.authenticated) << content;
        EXPECT_EQ(result.auth_message, "User authentication successful");
        ASSERT_NE(result.dv_api, nullptr);
        EXPECT_EQ(result.dv_api->URL, server.base_url());
        EXPECT_EQ(result.dv_api->uname, "admin");

        auto requests = server.requests();
        ASSERT_EQ(requests.size(), 3u) << content;
        EXPECT_EQ(requests[0]["path"], "/webconsole/api/User");
        EXPECT_EQ(requests[1]["path"], "/webconsole/api/Security/USER_ENTITY/1/Permissions");
        EXPECT_EQ(requests[2]["form"]["command"], "joperation execute");
        for (const auto& request : requests) EXPECT_EQ(request["headers"]["authtoken"], TOKEN);
    }
}

TEST_F(GateTest, EmptyTokenFileSendsAnEmptyToken) {
    FakeNexhold server(json{{"token", ""}});
    GateResult result = authenticate(token_file(""), credentials(server.address()));
    EXPECT_TRUE(result.authenticated);
    ASSERT_NE(result.dv_api, nullptr);
    EXPECT_EQ(result.dv_api->auth_token, "");
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(GateTest, RefusalsCarryTheirMessageAndNoClient) {
    struct Case {
        json bodies;
        std::string message;
    } cases[] = {
        {{{"permissions", R"({"permissions":[{"permissionId":12}]})"}},
         "User does not meet required permissions"},
        {{{"permissions", R"({"permissions":[]})"}}, "User does not meet required permissions"},
        // "admin" is looked up, not the token's own account.
        {{{"user", R"({"users":[{"userEntity":{"userName":"tokenowner","userId":9}}]})"}},
         "User does not meet required permissions"},
        {{{"pruning", R"({"paramRespList":[{"value":1}]})"}}, "Disable RMAN external pruning"},
        {{{"pruning", "<not json>"}}, "Disable RMAN external pruning"},
    };
    for (const auto& c : cases) {
        FakeNexhold server(json{{"token", TOKEN}, {"bodies", c.bodies}});
        GateResult result = authenticate(token_file(TOKEN), credentials(server.address()));
        EXPECT_FALSE(result.authenticated) << c.bodies;
        EXPECT_EQ(result.auth_message, c.message) << c.bodies;
        EXPECT_EQ(result.dv_api, nullptr);
    }
    EXPECT_NE(log_text().find("ERROR:DravelinAPI:Required permissions not met for user admin\n"),
              std::string::npos);
}

TEST_F(GateTest, WrongUserIsRefusedBeforeTheTokenFileIsRead) {
    FakeNexhold server(json{{"token", TOKEN}});
    for (std::string user : {"Oracle", "grid", "oracle "}) {
        LoginEnvironment::login_as(user);
        GateResult result =
            authenticate(dir.file("no such token file"), credentials(server.address()));
        EXPECT_FALSE(result.authenticated) << user;
        EXPECT_EQ(result.auth_message, "User not logged in as oracle");
        EXPECT_EQ(result.dv_api, nullptr);
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(log_text().find("ERROR"), std::string::npos) << log_text();
}

TEST_F(GateTest, UnreadableTokenFileIsLoggedAndPassedOn) {
    FakeNexhold server(json{{"token", TOKEN}});
    const std::string missing = dir.file("missing");
    EXPECT_THROW(authenticate(missing, credentials(server.address())), Error);
    EXPECT_NE(
        log_text().find("ERROR:__main__:Something went wrong while parsing auth token file at " +
                        missing + "\nERROR:__main__:Could not open " + missing + ": "),
        std::string::npos)
        << log_text();
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(GateTest, PermissionLookupFailuresEndTheGate) {
    struct Case {
        json config;
        std::string message;
    } cases[] = {
        {{{"token", "other-token"}}, "Unable to get Nexhold user information. Check auth token"},
        {{{"token", TOKEN},
          {"bodies", {{"permissions", R"({"permissions":[{"x":1},{"permissionId":34}]})"}}}},
         "The Nexhold answer has no \"permissionId\" member"},
    };
    for (const auto& c : cases) {
        FakeNexhold server(c.config);
        try {
            authenticate(token_file(TOKEN), credentials(server.address()));
            ADD_FAILURE() << "no failure for " << c.config;
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        // The console shows the failure; the log must hold the same text.
        EXPECT_NE(log_text().find("ERROR:__main__:" + c.message + "\n"), std::string::npos)
            << log_text();
    }
}

TEST_F(GateTest, UnreachableNexholdIsLoggedAndPassedOn) {
    std::string address;
    {
        FakeNexhold gone;
        address = gone.address();
    }
    try {
        authenticate(token_file(TOKEN), credentials(address));
        FAIL() << "no failure";
    } catch (const Error& e) {
        const std::string message = e.what();
        EXPECT_TRUE(message.starts_with("GET http://" + address + "/webconsole/api/User failed: "))
            << message;
        EXPECT_NE(log_text().find("ERROR:__main__:" + message + "\n"), std::string::npos)
            << log_text();
    }
}

TEST(LoginName, FirstSetAndNonEmptyVariableElseTheAccount) {
    LoginEnvironment environment;
    passwd* account = ::getpwuid(::getuid());
    ASSERT_NE(account, nullptr);
    using Env = std::map<std::string, std::string>;
    struct Case {
        Env variables;
        std::string name;
    } cases[] = {
        {{{"LOGNAME", "a"}, {"USER", "oracle"}}, "a"},
        {{{"LOGNAME", ""}, {"USER", "b"}, {"LNAME", "c"}}, "b"},
        {{{"LNAME", "c"}, {"USERNAME", "d"}}, "c"},
        {{{"USER", ""}, {"USERNAME", "d"}}, "d"},
        {{{"LOGNAME", ""}}, account->pw_name},
    };
    for (const auto& c : cases) {
        for (const char* variable : LOGIN_VARIABLES) ::unsetenv(variable);
        for (const auto& [name, value] : c.variables) ::setenv(name.c_str(), value.c_str(), 1);
        EXPECT_EQ(login_name(), c.name);
    }
}

}  // namespace
}  // namespace pelicote
