#include "DravelinAPI/HttpClient.h"

// winsock2.h must come before windows.h.
#include <winsock2.h>
//
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "WinTestSupport.h"
#include "util/Error.h"
#include "util/Interrupt.h"
#include "util/OutFile.h"
#include "util/Paths.h"
#include "util/WideText.h"

namespace pelicote {
namespace {

using namespace testing;
using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string TOKEN = "tok-5up3r-s3cret";

// tests/fakes/fake_nexhold of the Linux build, started through wine as a child of this test. It
// ends by itself after 5 s, since nothing here can stop a Linux process (TerminateProcess does
// not reach it); wine hands it this test's standard error, so a reader of the suite's output
// sees its end up to 5 s after the suite's.
class FakeNexhold {
  public:
    explicit FakeNexhold(json config = json::object()) : folder_("/tmp") {
        config["port_file"] = folder_.linux_path() + "/port";
        config["record"] = folder_.linux_path() + "/record";
        config["lifetime_s"] = 5;
        OutFile::create(paths::join(folder_.path(), "config.json")).write(config.dump());
        // wine hands the Linux program the Linux path of its configuration as it is.
        const std::wstring program =
            wide::from_utf8(from_linux_path(PELICOTE_LINUX_BUILD_DIR "/fakes/fake_nexhold"));
        if (!start_program(program, {wide::from_utf8(folder_.linux_path() + "/config.json")}))
            throw std::runtime_error("cannot start fake_nexhold");
        const std::string port_file = paths::join(folder_.path(), "port");
        for (int i = 0; i < 200 && !paths::is_regular_file(port_file); ++i) ::Sleep(50);
        port_ = std::stoi(read_file(port_file));
    }
    int port() const { return port_; }
    std::string url(const std::string& endpoint) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/webconsole/api/" + endpoint;
    }
    // The requests received so far, in order: {method, path, query, headers, body[, form]}.
    std::vector<json> requests() const {
        std::vector<json> out;
        std::istringstream lines(read_file(paths::join(folder_.path(), "record")));
        for (std::string line; std::getline(lines, line);) out.push_back(json::parse(line));
        return out;
    }

  private:
    TempFolder folder_;
    int port_ = 0;
};

struct Winsock {
    Winsock() {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~Winsock() { ::WSACleanup(); }
};

// Whether `text` holds a whole request: its head and as many body bytes as Content-Length says.
bool is_whole_request(const std::string& text) {
    const size_t head_end = text.find("\r\n\r\n");
    if (head_end == std::string::npos) return false;
    const size_t length_at = text.find("Content-Length: ");
    const size_t length = length_at < head_end ? std::stoul(text.substr(length_at + 16)) : 0;
    return text.size() >= head_end + 4 + length;
}

// A socket on 127.0.0.1 that listens; the system completes connections, nobody reads them
// unless serve() is asked to.
class Listener {
  public:
    Listener() {
        const LoopbackListener listening = listen_on_loopback();
        socket_ = static_cast<SOCKET>(listening.socket);
        port_ = listening.port;
    }
    ~Listener() {
        ::SetEvent(done_);
        ::closesocket(socket_);
        if (server_.joinable()) server_.join();
        ::CloseHandle(done_);
        ::CloseHandle(request_read_);
    }
    std::string url(const std::string& endpoint) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/webconsole/api/" + endpoint;
    }
    // True iff a connection is waiting to be accepted.
    bool has_caller() const {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(socket_, &readable);
        timeval now{0, 0};
        return ::select(0, &readable, nullptr, nullptr, &now) == 1;
    }
    // Accepts one connection, reads its request, writes `answer` and keeps the connection open,
    // with nothing more, until the listener goes (at most 5 s).
    void serve(std::string answer) {
        server_ = std::thread([this, answer = std::move(answer)] {
            SOCKET connection = ::accept(socket_, nullptr, nullptr);
            if (connection == INVALID_SOCKET) return;
            read_request(connection);
            ::send(connection, answer.data(), static_cast<int>(answer.size()), 0);
            ::WaitForSingleObject(done_, 5000);
            ::closesocket(connection);
        });
    }
    // The bytes of the request that serve() read, as they came; waits at most 5 s for them.
    std::string request() const {
        ::WaitForSingleObject(request_read_, 5000);
        return request_;
    }
    void close() { ::closesocket(std::exchange(socket_, INVALID_SOCKET)); }

  private:
    void read_request(SOCKET connection) {
        DWORD limit_ms = 5000;
        ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&limit_ms),
                     sizeof limit_ms);
        char buffer[4096];
        while (!is_whole_request(request_)) {
            const int got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            request_.append(buffer, static_cast<size_t>(got));
        }
        ::SetEvent(request_read_);
    }

    Winsock winsock_;
    SOCKET socket_ = INVALID_SOCKET;
    int port_ = 0;
    HANDLE done_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE request_read_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::string request_;
    std::thread server_;
};

// The lower-case names of the header fields of a request's head.
std::set<std::string> field_names(const std::string& request) {
    std::set<std::string> names;
    std::istringstream lines(request.substr(0, request.find("\r\n\r\n")));
    std::string line;
    std::getline(lines, line);  // the request line
    while (std::getline(lines, line)) {
        std::string name = line.substr(0, line.find(':'));
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        names.insert(name);
    }
    return names;
}

std::string failure_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const Error& e) {
        return e.what();
    }
    return "<no failure>";
}

TEST(HttpClient, RequestCarriesQueryExactlyTheGivenFieldsAndItsBodyWhateverTheMethod) {
    for (const std::string method : {"GET", "DELETE"}) {
        Listener server;
        server.serve("HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nanswer");
        const http::Fields headers{
            {"accept", "application/json"}, {"authtoken", TOKEN}, {"x-empty", ""}};
        const std::string answer = http::HttpClient().send(
            method, server.url("Client"), {{"level", "10"}, {"a b", "x&y=z"}}, headers, "{}");
        EXPECT_EQ(answer, "answer");

        const std::string wire = server.request();
        EXPECT_TRUE(wire.starts_with(method +
                                     " /webconsole/api/Client?a+b=x%26y%3Dz&level=10 HTTP/1.1\r\n"))
            << wire;
        EXPECT_NE(wire.find("\r\naccept: application/json\r\n"), std::string::npos) << wire;
        EXPECT_NE(wire.find("\r\nauthtoken: " + TOKEN + "\r\n"), std::string::npos) << wire;
        EXPECT_NE(wire.find("\r\nContent-Length: 2\r\n"), std::string::npos) << wire;
        EXPECT_TRUE(wire.ends_with("\r\n\r\n{}")) << wire;
        // The caller's fields and those that frame the request: no agent name, no default Accept,
        // and no keep-alive.
        const std::set<std::string> expected{"accept", "authtoken", "x-empty", "content-length",
                                             "host"};
        EXPECT_EQ(field_names(wire), expected) << wire;
    }
}

TEST(HttpClient, PostSendsItsBodyWholeAndReadsALongAnswer) {
    const std::string long_answer(300'000, 'x');
    FakeNexhold server(json{{"bodies", {{"jcommand", long_answer}}}});
    const std::string form =
        http::form_encode({{"command", "jlist x"}, {"inputRequestXML", "<a/>"}});
    const std::string answer =
        http::HttpClient().send("POST", server.url("ExecuteJCommand"), {},
                                {{"content-type", "application/x-www-form-urlencoded"}}, form);
    EXPECT_EQ(answer.size(), long_answer.size());
    EXPECT_EQ(answer, long_answer);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], "POST");
    EXPECT_EQ(requests[0]["body"], form);
    EXPECT_EQ(requests[0]["form"], json({{"command", "jlist x"}, {"inputRequestXML", "<a/>"}}));
}

TEST(HttpClient, AnswerBodyIsReturnedWhateverTheStatus) {
    FakeNexhold server(json{
        {"token", TOKEN}, {"bodies", {{"client", "server fault"}}}, {"status", {{"client", 500}}}});
    http::HttpClient client;
    EXPECT_EQ(client.send("GET", server.url("Client"), {}, {{"authtoken", TOKEN}}, ""),
              "server fault");
    EXPECT_EQ(client.send("GET", server.url("Client"), {}, {}, ""),
              R"({"errorCode":401,"errorMessage":"Unauthorized"})");
    EXPECT_EQ(client.send("POST", server.url("Nowhere"), {}, {{"authtoken", TOKEN}}, ""),
              R"({"errorCode":404,"errorMessage":"Not found"})");
}

TEST(HttpClient, RedirectIsNotFollowed) {
    Listener elsewhere;
    FakeNexhold server(json{{"redirect", elsewhere.url("User")}});
    // A followed redirect would stall at the silent target; the short limit bounds that case.
    http::HttpClient client(http::Limits{seconds(5), seconds(3)});
    EXPECT_EQ(client.send("GET", server.url("User"), {}, {{"authtoken", TOKEN}}, ""), "");
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_FALSE(elsewhere.has_caller()) << "a connection reached the redirect target";
}

TEST(HttpClient, FailureNamesMethodAndUrlWithoutQueryOrHeaderValues) {
    Listener closed;
    closed.close();
    const std::string url = closed.url("User");
    const std::string message = failure_of([&] {
        http::HttpClient(http::Limits{seconds(5), seconds(5)})
            .send("GET", url, {{"name", "secret-name"}}, {{"authtoken", TOKEN}}, "");
    });
    EXPECT_EQ(message, "GET " + url +
                           " failed: WinHttpSendRequest: cannot connect to the server "
                           "(error 12029)");
}

TEST(HttpClient, RequestsThatCannotBeSentFailNamingMethodAndUrlOnly) {
    struct Case {
        std::string url;
        http::Fields headers;
        std::string detail;
    } cases[] = {
        {"ftp://127.0.0.1/x",
         {},
         "WinHttpCrackUrl: only http and https URLs are accepted (error 12006)"},
        {"file:///C:/x",
         {},
         "WinHttpCrackUrl: only http and https URLs are accepted (error 12006)"},
        {"http://127.0.0.1:1/x",
         {{"authtoken", TOKEN + "\xFF"}},
         "the URL or a header field is not valid UTF-8"},
    };
    for (const Case& c : cases) {
        const std::string message =
            failure_of([&] { http::HttpClient().send("PUT", c.url, {}, c.headers, ""); });
        EXPECT_EQ(message, "PUT " + c.url + " failed: " + c.detail);
    }
}

TEST(HttpClient, ServerThatStallsFailsAtTheOverallLimit) {
    // Silent after the connection; silent after the head and part of the body.
    for (const std::string sent : {"", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc"}) {
        Listener server;
        if (!sent.empty()) server.serve(sent);
        const auto start = std::chrono::steady_clock::now();
        const std::string message = failure_of([&] {
            http::HttpClient(http::Limits{seconds(5), milliseconds(400)})
                .send("GET", server.url("User"), {}, {}, "");
        });
        const auto spent = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(message.starts_with("GET " + server.url("User") + " failed: ")) << message;
        EXPECT_NE(message.find("timed out"), std::string::npos) << message;
        EXPECT_LT(spent, seconds(2)) << sent;
    }
}

// Ctrl+C during a stalled exchange ends it within moments as the interruption, long before its
// own limit. In a process of its own, since the interruption stays for good; before the wait as
// during it, the exchange sees it.
TEST(HttpClientDeathTest, CtrlCEndsAStalledExchangeAsTheInterruption) {
    auto interrupted_exchange = [] {
        ::FreeConsole();
        if (!::AllocConsole()) std::exit(10);
        interrupt::install();
        Listener server;
        std::thread press([] {
            ::Sleep(300);
            ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
        });
        const auto begun = std::chrono::steady_clock::now();
        int status = 11;
        try {
            http::HttpClient(http::Limits{seconds(60), seconds(60)})
                .send("GET", server.url("User"), {}, {}, "");
        } catch (const interrupt::Interrupted& interrupted) {
            const bool quick = std::chrono::steady_clock::now() - begun < seconds(5);
            status = interrupted.signal != SIGINT ? 12 : !quick ? 13 : 0;
        } catch (const std::exception&) {
            status = 14;
        }
        press.join();
        std::exit(status);
    };
    EXPECT_EXIT(interrupted_exchange(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pelicote
