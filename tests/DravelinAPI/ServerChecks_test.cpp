/*
 * Tests ApiInstance's checks against FakeNexhold, which is given one answer text per endpoint.
 * authenticate looks up the user's id, asks for that user's permissions and looks for one id.
 * verify_registration_rac reads a client id, sends it inside a request XML and walks the XML
 * answer for the instance SID. check_rman_pruning reads one parameter through an XML jcommand.
 * Every test logs to a fresh TempDir, and TearDown checks that the token never reached the log.
 * The file ends with case_fold examples.
 */
#include <gtest/gtest.h>

#include "DravelinAPI/ApiInstance.h"
#include "DravelinAPI/CaseFold.h"
#include "FakeNexhold.h"
#include "TestSupport.h"
#include "util/Error.h"
#include "util/Log.h"

namespace pelicote {
namespace {

using nlohmann::json;
using testing::FakeNexhold;
using testing::TempDir;

// A distinctive value, so TearDown can tell whether the token leaked into the log.
const std::string TOKEN = "check-t0ken-9f3a";

class ServerChecksTest : public ::testing::Test {
  protected:
    void SetUp() override { log::open_log_file(dir.file("test.log")); }
    void TearDown() override {
        log::close_log_file();
        EXPECT_EQ(log_text().find(TOKEN), std::string::npos) << "the token reached the log";
    }
    std::string log_text() const { return testing::read_text(dir.file("test.log")); }
    // A substring search, so a record can be matched together with the text that follows it.
    bool logged(const std::string& record) const {
        return log_text().find(record) != std::string::npos;
    }

    TempDir dir;
};

// Builds the fake's configuration: the answer text for the endpoint named by the key.
json body(const std::string& key, const std::string& text) {
    return {{"bodies", {{key, text}}}};
}

// Entries are checked in order, and the name must match exactly, so "Admin" is passed over. The id
// is returned as the JSON value found, here the string "u-7". The entry after the match is never
// looked at.
TEST_F(ServerChecksTest, GetUserIdTakesTheFirstExactMatch) {
    FakeNexhold server(body("user", R"({"users":[
        {"userEntity":{"userName":"Admin","userId":1}},
        {"userEntity":{"userName":"admin","userId":"u-7"}},
        {"other":true}]})"));
    ApiInstance api(server.base_url(), TOKEN, "admin");
    EXPECT_EQ(api.get_user_id("admin"), json("u-7"));

    auto request = server.requests().at(0);
    EXPECT_EQ(request["method"], "GET");
    EXPECT_EQ(request["path"], "/webconsole/api/User");
    EXPECT_EQ(request["query"], "level=10");
    EXPECT_EQ(request["headers"]["accept"], "application/json");
    EXPECT_EQ(request["headers"]["content-type"], "application/json");
    EXPECT_EQ(request["headers"]["authtoken"], TOKEN);
    // The GET carries the "{}" body, hence a length of 2.
    EXPECT_EQ(request["headers"]["content-length"], "2");
}

// A list without a match returns nullopt and logs "User admin not found". An error object, an
// array, an entry before the match that lacks userEntity, or a match without userId throws Error.
// Compare the previous test, where a malformed entry after the match was harmless.
TEST_F(ServerChecksTest, GetUserIdAnswersOfAnotherShape) {
    const std::string unable = "Unable to get Nexhold user information. Check auth token";
    struct Case {
        std::string answer;
        std::string failure;  // empty: no failure, the user is not found
    } cases[] = {
        {R"({"users":[{"userEntity":{"userName":"root","userId":1}}]})", ""},
        {R"({"users":[]})", ""},
        {R"({"errorCode":401,"errorMessage":"Unauthorized"})", unable},
        {R"({"users":[{"x":1},{"userEntity":{"userName":"admin","userId":5}}]})", unable},
        {R"({"users":[{"userEntity":{"userName":"admin"}}]})", unable},
        {R"([1,2])", unable},
        {"<html/>", "The Nexhold's answer to User is not JSON"},
    };
    for (const auto& c : cases) {
        FakeNexhold server(body("user", c.answer));
        ApiInstance api(server.base_url(), TOKEN, "admin");
        if (c.failure.empty()) {
            EXPECT_EQ(api.get_user_id("admin"), std::nullopt) << c.answer;
            continue;
        }
        try {
            api.get_user_id("admin");
            ADD_FAILURE() << "no failure for " << c.answer;
        } catch (const Error& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with(c.failure)) << e.what();
        }
    }
    EXPECT_TRUE(logged("ERROR:DravelinAPI:User admin not found\n"));
}

// The id becomes one path segment, percent-encoded: '/' becomes %2F and a space becomes %20, not
// the '+' used in queries. The integer 17 is written as "17".
TEST_F(ServerChecksTest, PermissionsAreAskedForTheUsersIdAsAPathSegment) {
    FakeNexhold server(body("permissions", R"({"permissions":[{"permissionId":3}]})"));
    ApiInstance api(server.base_url(), TOKEN, "admin");
    EXPECT_EQ(api.get_user_permissions(17), json::parse(R"([{"permissionId":3}])"));
    api.get_user_permissions("a/b c");
    auto requests = server.requests();
    EXPECT_EQ(requests.at(0)["path"], "/webconsole/api/Security/USER_ENTITY/17/Permissions");
    EXPECT_EQ(requests.at(0)["query"], "");
    EXPECT_EQ(requests.at(1)["path"], "/webconsole/api/Security/USER_ENTITY/a%2Fb%20c/Permissions");
}

// authenticate is true when an entry's permissionId is the integer 34. The string "34" and 34.0 do
// not count. An entry without permissionId throws only when it comes before the match, and an
// object instead of an array throws.
TEST_F(ServerChecksTest, AuthenticateLooksForTheInteger34) {
    struct Case {
        std::string permissions;
        std::optional<bool> result;  // none: fails
    } cases[] = {
        {R"([{"permissionId":34}])", true},
        {R"([{"permissionId":1},{"permissionId":34},{"permissionId":2}])", true},
        {R"([{"permissionId":34},{"noId":true}])", true},
        {R"([{"noId":true},{"permissionId":34}])", std::nullopt},
        {R"([])", false},
        {R"([{"permissionId":35},{"permissionId":"34"}])", false},
        {R"([{"permissionId":34.0}])", false},
        {R"({"permissionId":34})", std::nullopt},
    };
    for (const auto& c : cases) {
        FakeNexhold server(body("permissions", R"({"permissions":)" + c.permissions + "}"));
        ApiInstance api(server.base_url(), TOKEN, "admin");
        if (!c.result) {
            EXPECT_THROW(api.authenticate(), Error) << c.permissions;
            continue;
        }
        EXPECT_EQ(api.authenticate(), *c.result) << c.permissions;
        // Request 0 is the User lookup, so request 1 is the permissions request.
        EXPECT_EQ(server.requests().at(1)["path"],
                  "/webconsole/api/Security/USER_ENTITY/1/Permissions");
    }
    EXPECT_TRUE(logged("DEBUG:DravelinAPI:Required permissions met for user admin\n"));
    EXPECT_TRUE(logged("ERROR:DravelinAPI:Required permissions not met for user admin\n"));
}

// An unknown user gives false without the permissions request. Both ERROR records are written, one
// after the other.
TEST_F(ServerChecksTest, AuthenticateFailsWithoutAskingWhenTheUserIsUnknown) {
    FakeNexhold server(body("user", R"({"users":[{"userEntity":{"userName":"bob","userId":4}}]})"));
    ApiInstance api(server.base_url(), TOKEN, "admin");
    EXPECT_FALSE(api.authenticate());
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(
        logged("ERROR:DravelinAPI:User admin not found\n"
               "ERROR:DravelinAPI:Required permissions not met for user admin\n"));
}

// An entry with the integer 0 first in paramRespList allows pruning. A string, a float, a missing
// value, an empty list, a missing member or a non-JSON answer all give false rather than an Error.
// Missing members are logged as an ERROR record.
TEST_F(ServerChecksTest, RmanPruningIsAllowedOnlyForTheInteger0) {
    const std::string pruning_xml =
        "<MediaManager_MMConfigsParamReq><paramReqList>DA_CONFIG_DISABLE_RMAN_EXTERNAL_PRUNING"
        "</paramReqList></MediaManager_MMConfigsParamReq>";
    // Pins the literal's length, 133 bytes, so a change inside the request XML is noticed.
    ASSERT_EQ(pruning_xml.size(), 133u);
    struct Case {
        std::string answer;
        bool allowed;
    } cases[] = {
        {R"({"paramRespList":[{"value":0},{"value":1}]})", true},
        {R"({"paramRespList":[{"value":1}]})", false},
        {R"({"paramRespList":[{"value":"0"}]})", false},
        {R"({"paramRespList":[{"value":0.0}]})", false},
        {R"({"paramRespList":[]})", false},
        {R"({"paramRespList":[{}]})", false},
        {R"({"other":0})", false},
        {"value=0", false},
    };
    for (const auto& c : cases) {
        FakeNexhold server(body("pruning", c.answer));
        ApiInstance api(server.base_url(), TOKEN, "admin");
        EXPECT_EQ(api.check_rman_pruning(), c.allowed) << c.answer;
        auto request = server.requests().at(0);
        EXPECT_EQ(request["path"], "/webconsole/api/ExecuteJCommand");
        EXPECT_EQ(request["form"],
                  json({{"command", "joperation execute"}, {"inputRequestXML", pruning_xml}}));
        EXPECT_EQ(request["headers"]["accept"], "application/json");
    }
    EXPECT_TRUE(
        logged("ERROR:DravelinAPI:The Nexhold answer has no \"paramRespList\" member\n"
               "pelicote::Error: "));
}

// The fake exists only inside the block, and just its URL is kept. A transport failure is turned
// into false and logged with the method and URL.
TEST_F(ServerChecksTest, RmanPruningTestTurnsATransportFailureIntoFalse) {
    std::string url;
    {
        FakeNexhold gone;
        url = gone.base_url();
    }
    ApiInstance api(url, TOKEN, "admin");
    EXPECT_FALSE(api.check_rman_pruning());
    EXPECT_TRUE(logged("ERROR:DravelinAPI:POST " + url + "ExecuteJCommand failed: "));
}

// The given SID "ORCL1" is case-folded before comparing, so it matches "orcl1". The client id 42
// from the first answer goes into the clientId attribute.
TEST_F(ServerChecksTest, RacRegistrationSendsTheClientIdInTheRequestXml) {
    json config = body("rac", R"(<r><racDBInstance instanceOracleSID="orcl1"/></r>)");
    config["bodies"]["client"] = R"({"clientId":42})";
    FakeNexhold server(config);
    ApiInstance api(server.base_url(), TOKEN, "admin");
    EXPECT_TRUE(api.verify_registration_rac("ORCL1"));

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["method"], "GET");
    EXPECT_EQ(requests[0]["path"], "/webconsole/api/Client");
    EXPECT_EQ(requests[0]["query"], "");
    EXPECT_EQ(requests[1]["form"]["command"], "joperation execute");
    EXPECT_EQ(requests[1]["form"]["inputRequestXML"],
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>"
              "<App_GetAssociatedDBInstanceListReq><agent _type_=\"4\" applicationId=\"80\" "
              "clientId=\"42\"/></App_GetAssociatedDBInstanceListReq>");
    EXPECT_TRUE(
        logged("DEBUG:DravelinAPI:Retrieving client id\n"
               "DEBUG:DravelinAPI:Getting list of RAC databases for node\n"));
}

// The client id text is escaped in the attribute: '"' becomes &quot;, '<' becomes &lt; and '&'
// becomes &amp;.
TEST_F(ServerChecksTest, RacClientIdTextIsEscapedInTheXml) {
    FakeNexhold server(body("client", R"({"clientId":"7\" x=\"<&"})"));
    ApiInstance api(server.base_url(), TOKEN, "admin");
    EXPECT_FALSE(api.verify_registration_rac("orcl1"));
    EXPECT_NE(server.requests().at(1)["form"]["inputRequestXML"].get<std::string>().find(
                  "clientId=\"7&quot; x=&quot;&lt;&amp;\"/>"),
              std::string::npos);
}

// Only the given SID is folded, so "Orcl1" matches an attribute of "orcl1" but not "ORCL1". The
// name must be exactly racDBInstance with no namespace, though xmlns="" clears an inherited
// default. The walk stops at the first match, so a later element without the attribute is fine,
// but one before it throws. Malformed XML, a second root, text before the root, a duplicate
// attribute, an empty answer or JSON all throw.
TEST_F(ServerChecksTest, RacRegistrationWalksRacDbInstanceElements) {
    struct Case {
        std::string xml;
        std::optional<bool> registered;  // none: fails
    } cases[] = {
        {R"(<r><racDBInstance instanceOracleSID="orcl1"/></r>)", true},
        {R"(<r><racDBInstance instanceOracleSID="ORCL1"/></r>)", false},
        {R"(<racDBInstance instanceOracleSID="orcl1"/>)", true},
        {R"(<?xml version="1.0"?><a><b><racDBInstance instanceOracleSID="x"/><c>)"
         R"(<racDBInstance instanceOracleSID="orcl1"/></c></b></a>)",
         true},
        {R"(<r><RACDBInstance instanceOracleSID="orcl1"/><racDBInstanceX instanceOracleSID="orcl1"/></r>)",
         false},
        {R"(<r xmlns="urn:x"><racDBInstance instanceOracleSID="orcl1"/></r>)", false},
        {R"(<r xmlns:n="urn:x"><n:racDBInstance instanceOracleSID="orcl1"/></r>)", false},
        {R"(<r xmlns="urn:x"><q xmlns=""><racDBInstance instanceOracleSID="orcl1"/></q></r>)",
         true},
        {R"(<r/>)", false},
        {R"(<r><racDBInstance instanceOracleSID="orcl1"/><racDBInstance/></r>)", true},
        {R"(<r><racDBInstance/><racDBInstance instanceOracleSID="orcl1"/></r>)", std::nullopt},
        {R"(<r><racDBInstance instanceOracleSID="orcl1"/>)", std::nullopt},
        {R"(<a/><racDBInstance instanceOracleSID="orcl1"/>)", std::nullopt},
        {R"(text<racDBInstance instanceOracleSID="orcl1"/>)", std::nullopt},
        {R"(<r><racDBInstance instanceOracleSID="a" instanceOracleSID="orcl1"/></r>)",
         std::nullopt},
        {"", std::nullopt},
        {R"({"instanceOracleSID":"orcl1"})", std::nullopt},
    };
    for (const auto& c : cases) {
        FakeNexhold server(body("rac", c.xml));
        ApiInstance api(server.base_url(), TOKEN, "admin");
        if (!c.registered) {
            EXPECT_THROW(api.verify_registration_rac("Orcl1"), Error) << c.xml;
            continue;
        }
        EXPECT_EQ(api.verify_registration_rac("Orcl1"), *c.registered) << c.xml;
    }
}

// With no clientId in the Client answer, the call throws before the ExecuteJCommand request.
TEST_F(ServerChecksTest, RacRegistrationFailsWithoutAClientId) {
    FakeNexhold server(body("client", R"({"id":3})"));
    ApiInstance api(server.base_url(), TOKEN, "admin");
    EXPECT_THROW(api.verify_registration_rac("orcl1"), Error);
    EXPECT_EQ(server.requests().size(), 1u);
}

// Folding can lengthen text: ß and ẞ become "ss", and İ becomes i plus a combining dot. Final
// sigma ς folds to σ. Bytes that are not valid UTF-8, including the overlong C0 81, stay as they
// are, while the letters around them still fold.
TEST(CaseFold, FoldsAsciiAndCommonScripts) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"ORCL_1$#", "orcl_1$#"},
        {"\xC3\x84\xC3\x96\xC3\x9C\xC3\xA9", "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA9"},  // ÄÖÜé
        {"STRA\xC3\x9F"
         "E",
         "strasse"},                                               // STRAßE
        {"\xE1\xBA\x9E", "ss"},                                    // ẞ
        {"\xCE\xA3\xCE\x91\xCF\x82", "\xCF\x83\xCE\xB1\xCF\x83"},  // ΣΑς -> σασ
        {"\xD0\x94\xD0\x81", "\xD0\xB4\xD1\x91"},                  // ДЁ -> дё
        {"\xC4\xB0", "i\xCC\x87"},                                 // İ
        {"\xC5\xB8\xC4\x80\xC4\xB9", "\xC3\xBF\xC4\x81\xC4\xBA"},  // ŸĀĹ -> ÿāĺ
        {"\xEF\xBC\xA1", "\xEF\xBD\x81"},                          // Ａ -> ａ
        {"\xFF"
         "A\xC3",
         "\xFF"
         "a\xC3"},                   // bytes that are not UTF-8 stay
        {"\xC0\x81Z", "\xC0\x81z"},  // an overlong form is not a letter
    };
    for (const auto& c : cases) EXPECT_EQ(case_fold(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace pelicote
