/*
 * Tests ApiInstance, the REST client, against two local servers. FakeNexhold hands back each
 * request as JSON with method, path, query, headers, body and decoded form. CaptureServer keeps
 * the raw bytes for the checks where the exact wire text matters. SetUp opens a log file in a
 * fresh TempDir for each test, and TearDown checks that the token never reached that log. The
 * tests cover header and query building, form posts, the default request XML, job-id list parsing,
 * and how transport failures, redirects, proxies and time limits end.
 */
#include "DravelinAPI/ApiInstance.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <thread>

#include "DBCredentials/Credentials.h"
#include "FakeNexhold.h"
#include "TestSupport.h"
#include "util/Error.h"
#include "util/Log.h"

namespace pelicote {
namespace {

using nlohmann::json;
using testing::FakeNexhold;
using testing::SilentListener;
using testing::TempDir;

// A distinctive value, so that searching the log or an error message for it shows whether the
// token leaked.
const std::string TOKEN = "tok-5up3r-s3cret";

// Accepts one connection, keeps the request's bytes as they came (head and Content-Length
// body) and answers `answer`. Every wait is bounded.
class CaptureServer : public SilentListener {
  public:
    // The thread starts in the initializer list and reads fd() from the already constructed base.
    // It also writes request_, which is declared before thread_ and so exists before the thread
    // does. The answer is moved into the lambda so it outlives the constructor's argument.
    explicit CaptureServer(std::string answer)
        : thread_([this, answer = std::move(answer)] { serve(answer); }) {}
    // Destroying a std::thread that is still joinable calls std::terminate, so the destructor
    // joins when request() never did.
    ~CaptureServer() {
        if (thread_.joinable()) thread_.join();
    }
    // Joining first means request_ is complete and no longer written by the server thread. Later
    // calls find the thread already joined and return the same text.
    std::string request() {
        if (thread_.joinable()) thread_.join();
        return request_;
    }

  private:
    void serve(const std::string& answer) {
        pollfd waiting{fd(), POLLIN, 0};
        // With no client within 10 s the thread returns without answering, and request() then
        // gives an empty string.
        if (::poll(&waiting, 1, 10'000) != 1) return;
        int connection = ::accept4(fd(), nullptr, nullptr, SOCK_CLOEXEC);
        // Reads until complete() sees the whole head and body, or until a read times out, hits end
        // of stream or fails.
        while (!complete() && read_some(connection)) {
        }
        // A failed write is appended to the captured text so the test sees it in request().
        if (::write(connection, answer.data(), answer.size()) < 0) request_ += "<write failed>";
        ::close(connection);
    }
    bool read_some(int connection) {
        pollfd readable{connection, POLLIN, 0};
        char buffer[4096];
        if (::poll(&readable, 1, 10'000) != 1) return false;
        ssize_t n = ::read(connection, buffer, sizeof buffer);
        if (n > 0) request_.append(buffer, static_cast<size_t>(n));
        // Returns false at end of stream (0) or on error (-1), which ends the loop in serve().
        return n > 0;
    }
    bool complete() const {
        // The body length counts only when "Content-Length: " appears before the blank line that
        // ends the head. For a head ending at index 96 with length 2, the request is complete at
        // 96 + 4 + 2 = 102 bytes.
        size_t head_end = request_.find("\r\n\r\n");
        if (head_end == std::string::npos) return false;
        size_t length_at = request_.find("Content-Length: ");
        // The offset of 16 skips the text "Content-Length: ". std::stoul then reads the digits and
        // stops at the "\r" that follows them.
        size_t length = length_at < head_end ? std::stoul(request_.substr(length_at + 16)) : 0;
        return request_.size() >= head_end + 4 + length;
    }
    std::string request_;
    std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens.
std::string closed_base_url() {
    // The listener lives only for this statement, and only its port number is kept.
    int port = SilentListener().port();
    return "http://127.0.0.1:" + std::to_string(port) + "/webconsole/api/";
}

// A request with no "form" member gives an empty object, so comparisons on such requests still
// work.
json form_of(const json& request) {
    return request.value("form", json::object());
}

class ApiInstanceTest : public ::testing::Test {
  protected:
    void SetUp() override { log::open_log_file(dir.file("test.log")); }
    // The log is closed before its text is read back for the token check.
    void TearDown() override {
        log::close_log_file();
        EXPECT_EQ(testing::read_text(dir.file("test.log")).find(TOKEN), std::string::npos)
            << "the token reached the log";
    }
    std::string log_text() const { return testing::read_text(dir.file("test.log")); }

    TempDir dir;
};

// The headers member keeps the three JSON headers. execute_jcommand sends its own form content
// type and leaves that member as it was.
TEST_F(ApiInstanceTest, FieldsAtConstructionAndUnchangedByAFormCommand) {
    FakeNexhold server;
    ApiInstance api(server.base_url(), TOKEN, "admin");
    const Headers expected{
        {"accept", "application/json"}, {"content-type", "application/json"}, {"authtoken", TOKEN}};
    EXPECT_EQ(api.URL, server.base_url());
    EXPECT_EQ(api.uname, "admin");
    EXPECT_EQ(api.auth_token, TOKEN);
    EXPECT_TRUE(api.params.empty());
    EXPECT_EQ(api.data, json::object());
    EXPECT_EQ(api.headers, expected);

    api.execute_jcommand("jlist x");
    EXPECT_EQ(api.headers, expected);
    ASSERT_EQ(server.requests().size(), 1u);
    // The request went out form-encoded even though api.headers names JSON.
    EXPECT_EQ(server.requests()[0]["headers"]["content-type"], "application/x-www-form-urlencoded");
}

// The canned answer's Content-Length of 8 matches the 8 bytes of {"a": 1}.
TEST_F(ApiInstanceTest, GetPutsTheJsonBodyAndExactlyTheGivenFieldsOnTheWire) {
    CaptureServer server(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 8\r\n"
        "Connection: close\r\n\r\n{\"a\": 1}");
    ApiInstance api(server.base_url(), TOKEN, "admin");
    json answer = api.generic_get("User", api.headers, api.data, {{"level", "10"}});
    EXPECT_EQ(answer, json({{"a", 1}}));
    std::string wire = server.request();
    // The GET still carries the data member. Its empty JSON object is written as "{}", hence the
    // Content-Length of 2 checked below.
    EXPECT_TRUE(wire.starts_with("GET /webconsole/api/User?level=10 HTTP/1.1\r\n")) << wire;
    EXPECT_NE(wire.find("\r\naccept: application/json\r\n"), std::string::npos) << wire;
    EXPECT_NE(wire.find("\r\ncontent-type: application/json\r\n"), std::string::npos) << wire;
    EXPECT_NE(wire.find("\r\nauthtoken: " + TOKEN + "\r\n"), std::string::npos) << wire;
    EXPECT_NE(wire.find("\r\nContent-Length: 2\r\n"), std::string::npos) << wire;
    EXPECT_TRUE(wire.ends_with("\r\n\r\n{}")) << wire;
    EXPECT_EQ(wire.find("Expect:"), std::string::npos) << wire;
}

// An empty token is still sent as an "authtoken:" header with no value, rather than being dropped.
TEST_F(ApiInstanceTest, EmptyTokenTravelsAsAnEmptyField) {
    CaptureServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
    ApiInstance api(server.base_url(), "", "admin");
    EXPECT_EQ(api.generic_get("Client", api.headers, api.data, api.params), json::object());
    std::string wire = server.request();
    EXPECT_NE(wire.find("\r\nauthtoken:\r\n"), std::string::npos) << wire;
}

// The generic calls send only the headers and query they are given. The first request passes just
// an accept header, so no authtoken goes out with it.
TEST_F(ApiInstanceTest, GenericOperationsSendOnlyTheCallersHeadersAndQuery) {
    FakeNexhold server(json{{"token", TOKEN}});
    ApiInstance api(server.base_url(), TOKEN, "admin");
    api.generic_get("Client", {{"accept", "text/x"}}, api.data, {});
    api.generic_get("Client", api.headers, api.data, {{"level", "10"}, {"a b", "x&y=z"}});
    api.generic_post_json("Client", api.headers, json{{"k", "v"}}, {});

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0]["query"], "");
    EXPECT_EQ(requests[0]["headers"]["accept"], "text/x");
    EXPECT_FALSE(requests[0]["headers"].contains("authtoken"));
    EXPECT_EQ(requests[1]["path"], "/webconsole/api/Client");
    // The fields come out in name order, not the given order, so "a b" comes before "level". They
    // are form-encoded: a space becomes '+', '&' becomes %26 and '=' becomes %3D.
    EXPECT_EQ(requests[1]["query"], "a+b=x%26y%3Dz&level=10");
    EXPECT_EQ(requests[2]["method"], "POST");
    // The JSON body is written in compact form, with no blanks.
    EXPECT_EQ(requests[2]["body"], R"({"k":"v"})");
    EXPECT_EQ(requests[2]["headers"]["content-type"], "application/json");
    EXPECT_EQ(requests[2]["headers"]["authtoken"], TOKEN);
}

// Bodies sent with a 401 or 404 status are still parsed and returned as JSON, not thrown.
TEST_F(ApiInstanceTest, AnswersAreReadWhateverTheirStatus) {
    FakeNexhold server(json{{"token", TOKEN}});
    ApiInstance api(server.base_url(), TOKEN, "admin");
    // 401 for a request without the token and 404 for an unknown endpoint: both JSON bodies.
    EXPECT_EQ(api.generic_get("User", {}, api.data, {})["errorCode"], 401);
    EXPECT_EQ(api.generic_post_json("Nowhere", api.headers, api.data, {})["errorCode"], 404);
}

// Answer holds either text or JSON. By default the plain-text answer comes back as a string. With
// the trailing true argument the answer must parse as JSON, so the same text throws Error.
TEST_F(ApiInstanceTest, FormPostEncodesFieldsAndReturnsTextOrJson) {
    FakeNexhold server(json{{"bodies", {{"jcommand", "plain text\r\nanswer"}}}});
    ApiInstance api(server.base_url(), TOKEN, "admin");
    // The values cover space, '&', '=', '+', '<', '>', '"', '/', '%', '~' and a two-byte UTF-8
    // character, so each encoding rule shows up in one body.
    FormFields fields{{"command", "a b&c=d+e"}, {"inputRequestXML", "<x y=\"1\"/>~%\xC3\xA9"}};
    const Headers form{{"content-type", "application/x-www-form-urlencoded"}};
    Answer text = api.generic_post_url_encoded("ExecuteJCommand", form, fields, {});
    EXPECT_EQ(std::get<std::string>(text), "plain text\r\nanswer");
    EXPECT_THROW(api.generic_post_url_encoded("ExecuteJCommand", form, fields, {}, true), Error);

    auto request = server.requests().at(0);
    EXPECT_EQ(request["headers"]["content-type"], "application/x-www-form-urlencoded");
    EXPECT_FALSE(request["headers"].contains("authtoken"));
    // Traced: "a b&c=d+e" becomes a+b%26c%3Dd%2Be. '~' stays as it is, '%' becomes %25, and the
    // raw bytes C3 A9 become %C3%A9.
    EXPECT_EQ(request["body"],
              "command=a+b%26c%3Dd%2Be&inputRequestXML=%3Cx+y%3D%221%22%2F%3E~%25%C3%A9");
    EXPECT_EQ(form_of(request), json(fields));
}

// A missing or empty XML argument is replaced by the default XML. Any other value is sent
// unchanged, trailing blank included.
TEST_F(ApiInstanceTest, ExecuteJcommandSendsTheDefaultXmlWhenNoneOrEmptyIsGiven) {
    const std::string default_xml =
        "<App_SetControlPanelParametersRequest>   <preventAdminAccessToUserData>true"
        "</preventAdminAccessToUserData> </App_SetControlPanelParametersRequest> ";
    // Pins the literal's length, 147 bytes, so a changed blank inside the long default string is
    // noticed.
    ASSERT_EQ(default_xml.size(), 147u);
    struct Case {
        std::optional<std::string> given;
        std::string sent;
    } cases[] = {
        {std::nullopt, default_xml}, {"", default_xml}, {"<mine a='1'/> ", "<mine a='1'/> "}};
    for (const auto& c : cases) {
        FakeNexhold server(json{{"bodies", {{"jcommand", R"({"ok":true})"}}}});
        ApiInstance api(server.base_url(), TOKEN, "admin");
        // The trailing true asks for a JSON answer, which the fake's {"ok":true} body satisfies.
        Answer answer = api.execute_jcommand("joperation execute", c.given, true);
        EXPECT_EQ(std::get<json>(answer), json({{"ok", true}}));
        auto request = server.requests().at(0);
        EXPECT_EQ(request["method"], "POST");
        EXPECT_EQ(request["path"], "/webconsole/api/ExecuteJCommand");
        EXPECT_EQ(request["query"], "");
        EXPECT_EQ(form_of(request),
                  json({{"command", "joperation execute"}, {"inputRequestXML", c.sent}}))
            << c.given.value_or("<none>");
        EXPECT_EQ(request["headers"]["accept"], "application/json");
        EXPECT_EQ(request["headers"]["authtoken"], TOKEN);
    }
}

// agedata wraps the path in single quotes. A name holding a quote or a line break throws before
// anything is sent, so only one request is recorded.
TEST_F(ApiInstanceTest, AgedataQuotesTheFileNameAndRefusesOneThatBreaksTheQuoting) {
    // The answer is not JSON, yet the first agedata call succeeds, so agedata does not need a JSON
    // answer.
    FakeNexhold server(json{{"bodies", {{"jcommand", "not json at all"}}}});
    ApiInstance api(server.base_url(), TOKEN, "admin");
    api.agedata("/tmp/jobs list.txt");
    EXPECT_THROW(api.agedata("x' -other '"), Error);
    EXPECT_THROW(api.agedata("x\ny"), Error);

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(form_of(requests[0])["command"],
              "joperation agedata -delbyjobid -af '/tmp/jobs list.txt'");
    EXPECT_EQ(form_of(requests[0])["inputRequestXML"], ApiInstance::DEFAULT_REQUEST_XML);
}

// Of these credentials, only localhost and agent show up in the commands that the tests below
// expect.
class JobIdsTest : public ApiInstanceTest {
  protected:
    Credentials credentials() const {
        Credentials c({"c/p@h:1/cat", "s/p@h:1/orcl"}, {"", "orcl"}, "", "", dir.path(),
                      "/bin/false", "127.0.0.1:1", "client", dir.path());
        c.localhost = "dbhost01";
        c.agent = "J_ORACLE_RAC";
        return c;
    }
};

// Each given bound adds an option: -st for the start and -et for the end. Dates are written month
// first, with every field zero-padded to two digits.
TEST_F(JobIdsTest, CommandCarriesHostAgentAndOptionalDates) {
    const std::string base =
        "jlist jobhistory -c dbhost01 -a J_ORACLE_RAC -js Completed -dispJobTimeUnix";
    const DateTime from{2024, 3, 5, 7, 8, 9};
    const DateTime to{2024, 12, 31, 23, 59, 59};
    struct Case {
        std::optional<DateTime> from, to;
        std::string command;
    } cases[] = {{std::nullopt, std::nullopt, base},
                 {from, to, base + " -st 03/05/2024 07:08:09 -et 12/31/2024 23:59:59"},
                 {std::nullopt, to, base + " -et 12/31/2024 23:59:59"}};
    for (const auto& c : cases) {
        FakeNexhold server;
        ApiInstance api(server.base_url(), TOKEN, "admin");
        // The fake's default answer gives no ids, and an empty result is logged at DEBUG, as the
        // check after the loop shows.
        EXPECT_TRUE(api.get_job_ids(credentials(), c.from, c.to).empty());
        auto request = server.requests().at(0);
        EXPECT_EQ(form_of(request)["command"], c.command);
        EXPECT_EQ(form_of(request)["inputRequestXML"], ApiInstance::DEFAULT_REQUEST_XML);
    }
    EXPECT_NE(log_text().find("DEBUG:DravelinAPI:No Dravelin backup jobs found for specified date "
                              "range\n"),
              std::string::npos);
}

// The first line names the columns and the second line is skipped. Lines may end in \n, \r\n or
// \r, and leading blanks are ignored. Fields are split at runs of two or more blanks, so "Client
// Name  Agent  JOBID   Start Time" puts JOBID at index 2, and the row "c 1  J_ORACLE  21 ..."
// gives "21". An empty row gives an empty id. A first line beginning "No jobs to display." gives
// no ids at all.
TEST_F(JobIdsTest, AnswerIsSplitIntoLinesAndFieldsAtRunsOfBlanks) {
    using Ids = std::vector<std::string>;
    struct Case {
        std::string answer;
        Ids ids;
    } cases[] = {
        {"JOBID  Status\n-----  ------\n11  Completed\n12  Completed\n", {"11", "12"}},
        {"JOBID  Status\r\n--\r\n11  Completed\r\n12  Completed", {"11", "12"}},
        {"JOBID  Status\r--\r11  Completed\r12  Completed\r", {"11", "12"}},
        {"Client Name  Agent  JOBID   Start Time\n---\nc 1  J_ORACLE  21  03/05/2024 07:08:09\n",
         {"21"}},
        {"  JOBID  Status\n--\n  31  Completed\n", {"31"}},
        {"JOBID  Status\n--\n\n7  x\n", {"", "7"}},
        {"JOBID  Status\n----  ------\n", {}},
        {"No jobs to display.\nJOBID\n--\n99\n", {}},
        {"No jobs to display.  extra\n", {}},
    };
    for (const auto& c : cases) {
        FakeNexhold server(json{{"bodies", {{"jcommand", c.answer}}}});
        ApiInstance api(server.base_url(), TOKEN, "admin");
        EXPECT_EQ(api.get_job_ids(credentials(), std::nullopt, std::nullopt), c.ids) << c.answer;
    }
}

TEST_F(JobIdsTest, MalformedListsFail) {
    // No line; no JOBID column (a tab or a single blank does not split); a row too short.
    for (std::string answer : {"", "Status  Name\n--\n1  a\n", "JOBID\tX  Y\n--\n5\t6  7\n",
                               "JOB ID  X\n--\n5  6\n", "Name  JOBID\n--\nonlyone\n"}) {
        FakeNexhold server(json{{"bodies", {{"jcommand", answer}}}});
        ApiInstance api(server.base_url(), TOKEN, "admin");
        // In the last case JOBID is the second header field, but the row "onlyone" has just one
        // field, so there is no value at index 1.
        EXPECT_THROW(api.get_job_ids(credentials(), std::nullopt, std::nullopt), Error) << answer;
    }
}

// get_user_id sends a GET to User with a query. The failure message names only the base URL and
// endpoint, leaving out both the query and the token.
TEST_F(ApiInstanceTest, TransportFailureNamesTheUrlWithoutQueryOrToken) {
    const std::string url = closed_base_url();
    ApiInstance api(url, TOKEN, "admin");
    try {
        api.get_user_id("admin");
        FAIL() << "no failure";
    } catch (const Error& e) {
        std::string message = e.what();
        EXPECT_TRUE(message.starts_with("GET " + url + "User failed: ")) << message;
        EXPECT_EQ(message.find("level"), std::string::npos) << message;
        EXPECT_EQ(message.find(TOKEN), std::string::npos) << message;
    }
}

// The excerpt of the answer shows the token as ***. Byte 1 is the leading '<', where parsing
// stops.
TEST_F(ApiInstanceTest, AnswerThatIsNotJsonFailsQuotingItWithoutTheToken) {
    FakeNexhold server(json{{"bodies", {{"client", "<html>" + TOKEN + "</html>"}}}});
    ApiInstance api(server.base_url(), TOKEN, "admin");
    try {
        api.get_client_id();
        FAIL() << "no failure";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "The Nexhold's answer to Client is not JSON (syntax error at byte 1): "
                  "\"<html>***</html>\"");
    }
}

// A token holding CR LF makes the call throw before any request is sent, and the message leaves
// the token out.
TEST_F(ApiInstanceTest, HeaderValueWithALineBreakIsRefusedUnsent) {
    FakeNexhold server;
    const std::string forged = TOKEN + "\r\nX-Forged: 1";
    ApiInstance api(server.base_url(), forged, "admin");
    try {
        api.get_client_id();
        FAIL() << "no failure";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()).find(TOKEN), std::string::npos) << e.what();
    }
    EXPECT_TRUE(server.requests().empty());
}

// The fake answers with a redirect to a listener that never replies. The client returns the
// redirect's empty body as text instead of connecting to that target.
TEST_F(ApiInstanceTest, RedirectIsNotFollowed) {
    SilentListener elsewhere;
    FakeNexhold server(json{{"redirect", elsewhere.base_url() + "ExecuteJCommand"}});
    // A followed redirect would stall at the silent target; the short limit bounds that case.
    ApiInstance api(server.base_url(), TOKEN, "admin",
                    http::Limits{std::chrono::seconds(5), std::chrono::seconds(3)});
    Answer answer = api.execute_jcommand("joperation execute");
    EXPECT_EQ(std::get<std::string>(answer), "");
    EXPECT_EQ(server.requests().size(), 1u);
    pollfd pending{elsewhere.fd(), POLLIN, 0};
    // On a listening socket, POLLIN means a connection is waiting. A zero timeout with a result of
    // 0 means no client ever connected.
    EXPECT_EQ(::poll(&pending, 1, 0), 0) << "a connection reached the redirect target";
}

// The proxy variables are saved and cleared, then http_proxy points at a silent listener. If the
// client used it, the fake would record no request.
TEST_F(ApiInstanceTest, ProxyFromTheEnvironmentIsNotUsed) {
    SilentListener proxy;
    FakeNexhold server;
    const char* names[] = {"http_proxy", "HTTP_PROXY", "all_proxy",
                           "ALL_PROXY",  "no_proxy",   "NO_PROXY"};
    std::map<std::string, std::optional<std::string>> saved;
    for (const char* name : names) {
        const char* value = std::getenv(name);
        saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
        ::unsetenv(name);
    }
    ::setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
    ApiInstance api(server.base_url(), TOKEN, "admin",
                    http::Limits{std::chrono::seconds(5), std::chrono::seconds(3)});
    EXPECT_NO_THROW(api.get_client_id());
    // EXPECT_NO_THROW catches any failure of the call, so the environment is always restored
    // before the count is checked.
    for (const auto& [name, value] : saved) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    EXPECT_EQ(server.requests().size(), 1u);
}

// The second duration in Limits, 300 ms here, ends a call to a server that accepts but never
// answers. The call fails with an Error that says "timed out".
TEST_F(ApiInstanceTest, ServerThatNeverAnswersEndsAtTheOverallLimit) {
    SilentListener silent;
    ApiInstance api(silent.base_url(), TOKEN, "admin",
                    http::Limits{std::chrono::seconds(5), std::chrono::milliseconds(300)});
    try {
        api.get_client_id();
        FAIL() << "no failure";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("timed out"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace pelicote
