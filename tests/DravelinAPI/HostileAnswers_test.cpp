// Answers that a hostile or broken Nexhold, or anyone on the plain-HTTP path, could send: each
// ends in the program's own error, logged, never in a crash or the JSON reader's own exception.
#include <gtest/gtest.h>

#include <functional>

#include "DravelinAPI/Answers.h"
#include "DravelinAPI/ApiInstance.h"
#include "FakeNexhold.h"
#include "TestSupport.h"
#include "util/Error.h"
#include "util/Log.h"

namespace pelicote {
namespace {

using nlohmann::json;
using testing::FakeNexhold;
using testing::TempDir;

// A distinctive value, so the log can be searched for it after the excerpt tests.
const std::string TOKEN = "hostile-t0ken-41d7";

// For example, nested(3) gives "[[[1]]]", and nested(2, "") gives "[[]]".
std::string nested(size_t levels, const std::string& inner = "1") {
    return std::string(levels, '[') + inner + std::string(levels, ']');
}

// The id is inserted as raw JSON text, so a test can put any value there, including an invalid
// number.
std::string user_answer(const std::string& user_id) {
    return R"({"users":[{"userEntity":{"userName":"admin","userId":)" + user_id + "}}]}";
}

class HostileAnswersTest : public ::testing::Test {
  protected:
    void SetUp() override { log::open_log_file(dir.file("test.log")); }
    void TearDown() override { log::close_log_file(); }
    std::string log_text() const { return testing::read_text(dir.file("test.log")); }

    // The failure of `call` on a Nexhold that answers `bodies`, after checking that it is an
    // Error of ours and that the log holds it as an ERROR record.
    std::string failure(const json& bodies, const std::function<void(const ApiInstance&)>& call) {
        // A new fake and client for each call, so the requests of earlier cases do not mix in. The
        // log must hold the message as one complete "ERROR:DravelinAPI:" line.
        FakeNexhold server(json{{"bodies", bodies}});
        ApiInstance api(server.base_url(), TOKEN, "admin");
        try {
            call(api);
        } catch (const Error& e) {
            EXPECT_NE(log_text().find("ERROR:DravelinAPI:" + std::string(e.what()) + "\n"),
                      std::string::npos)
                << log_text();
            return e.what();
        }
        ADD_FAILURE() << "no failure for " << bodies.dump().substr(0, 200);
        return {};
    }

    TempDir dir;
};

// authenticate asks for User and then Permissions. verify_registration_rac asks for Client and
// then ExecuteJCommand, so each case is reached by configuring one of those answers.
auto authenticate = [](const ApiInstance& api) { api.authenticate(); };
auto verify_rac = [](const ApiInstance& api) { api.verify_registration_rac("orcl1"); };

// Depth is counted on each answer before it is read. Sixty-five levels of brackets, or of XML
// elements, is refused. A long flat XML text, or brackets that are only text inside an element,
// are accepted.
TEST_F(HostileAnswersTest, DeepNestingIsRefusedWithOurOwnMessage) {
    struct Case {
        json bodies;
        std::function<void(const ApiInstance&)> call;
        std::string message;
    } cases[] = {
        // 100,000 levels, 200 KB: the finding that once crashed the program.
        {{{"user", user_answer(nested(100'000))}},
         authenticate,
         "The Nexhold's answer to User is nested too deeply"},
        {{{"client", R"({"clientId":)" + nested(100'000) + "}"}},
         verify_rac,
         "The Nexhold's answer to Client is nested too deeply"},
        {{{"permissions", nested(65)}},
         authenticate,
         "The Nexhold's answer to Security/USER_ENTITY/1/Permissions is nested too deeply"},
        {{{"rac", "<r>" + std::string(64 * 3, 'x') + "</r>"}}, verify_rac, ""},  // not deep
        {{{"rac", "<r>" + nested(100'000, "") + "</r>"}}, verify_rac, ""},       // text, not JSON
        {{{"rac", "<r>" +
                      [] {
                          std::string xml;
                          // Together with the outer <r>, the 64 <e> elements give an element depth
                          // of 65.
                          for (int i = 0; i < 64; ++i) xml += "<e>";
                          for (int i = 0; i < 64; ++i) xml += "</e>";
                          return xml;
                      }() +
                      "</r>"}},
         verify_rac,
         "The Nexhold's answer to ExecuteJCommand is nested too deeply"},
    };
    for (const auto& c : cases) {
        // Cases without a message must succeed, so they use a plain fake and expect no throw.
        if (c.message.empty()) {
            FakeNexhold server(json{{"bodies", c.bodies}});
            ApiInstance api(server.base_url(), TOKEN, "admin");
            EXPECT_NO_THROW(c.call(api)) << c.bodies.dump().substr(0, 80);
            continue;
        }
        EXPECT_EQ(failure(c.bodies, c.call), c.message);
    }
}

// The excerpt shows quotes and control bytes as \xNN and the token as ***. It is cut to 200 bytes
// with "..." appended. 406 is the JSON library's error for a number too large to hold, as with
// 4e444. In the token case, '{', '"', 'a', '"', ':' and the line break take bytes 1 to 6, so
// parsing fails at byte 7.
TEST_F(HostileAnswersTest, JsonReaderFailuresBecomeOurErrorWithABoundedExcerpt) {
    const std::string prefix = "The Nexhold's answer to User is not JSON ";
    struct Case {
        std::string answer;
        std::string message;
    } cases[] = {
        {"4e444", prefix + "(JSON reader error 406): \"4e444\""},
        {user_answer("-1e999"), prefix + "(JSON reader error 406): \"" +
                                    R"({\x22users\x22:[{\x22userEntity\x22:{\x22userName\x22)" +
                                    R"(:\x22admin\x22,\x22userId\x22:-1e999}}]})" + "\""},
        {"\"a\x01\"", prefix + "(syntax error at byte 3): \"\\x22a\\x01\\x22\""},
        {"{\"a\":\n" + TOKEN, prefix + "(syntax error at byte 7): \"{\\x22a\\x22:\\x0A***\""},
        {std::string(300, 'x'),
         prefix + "(syntax error at byte 1): \"" + std::string(200, 'x') + "\"..."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure({{"user", c.answer}}, authenticate), c.message) << c.answer;
    // No case let the token through into the log.
    EXPECT_EQ(log_text().find(TOKEN), std::string::npos);
}

// An id must be a string or a number. Objects, arrays, booleans and null throw. The count of one
// request shows the bad id was never used in a second request.
TEST_F(HostileAnswersTest, OnlyScalarIdsAreWrittenOutAsText) {
    struct Case {
        json bodies;
        std::function<void(const ApiInstance&)> call;
        std::string name;
    } cases[] = {
        {{{"user", user_answer(R"({"a":[1,2]})")}}, authenticate, "userId"},
        {{{"user", user_answer("[7]")}}, authenticate, "userId"},
        {{{"user", user_answer("true")}}, authenticate, "userId"},
        {{{"client", R"({"clientId":{"id":2}})"}}, verify_rac, "clientId"},
        {{{"client", R"({"clientId":null})"}}, verify_rac, "clientId"},
    };
    for (const auto& c : cases) {
        FakeNexhold server(json{{"bodies", c.bodies}});
        ApiInstance api(server.base_url(), TOKEN, "admin");
        try {
            c.call(api);
            ADD_FAILURE() << c.bodies;
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "The Nexhold's \"" + c.name + "\" is neither a text nor a number");
        }
        EXPECT_EQ(server.requests().size(), 1u) << "the id was sent on: " << c.bodies;
    }
}

// Counts bracket depth outside JSON strings, honouring backslash escapes, and is true once the
// depth exceeds the limit. "[[1]]" reaches 2, which is not deeper than 2, while "[[[1]]]" reaches
// 3.
TEST(NestedDeeperThan, CountsBracketsOutsideTexts) {
    struct Case {
        std::string text;
        size_t limit;
        bool deeper;
    } cases[] = {
        {"[[1]]", 2, false},
        {"[[[1]]]", 2, true},
        {"[{}][{}]", 2, false},
        {R"(["[[[[", {"a":"{{{"}])", 2, false},
        {R"(["\"[[[", 1])", 1, false},  // an escaped quote does not end the text
        {R"(["\\", [[1]]])", 2, true},  // an escaped backslash does not escape the quote
        {"]]]][[", 2, false},           // closing brackets first do not make room
        {"[[[", 2, true},               // unclosed still counts
        {"", 0, false},
        {"[", 0, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(answers::nested_deeper_than(c.text, c.limit), c.deeper) << c.text;
}

}  // namespace
}  // namespace pelicote
