#include <fmt/format.h>
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "HttpRequest.h"
#include "util/Error.h"
#include "util/Interrupt.h"
#include "util/WideText.h"

namespace pelicote::http::detail {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How much longer than its own limit an exchange on its thread is waited for.
constexpr milliseconds EXCHANGE_MARGIN{5000};

struct HandleCloser {
    void operator()(HINTERNET handle) const { ::WinHttpCloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// One exchange: its request and its time limits. WinHTTP's own limits hold for one operation
// each, so every wait is given what is left of the whole, and the time is checked again between
// reads.
class Exchange {
  public:
    Exchange(const Request& request_, const Limits& limits)
        : request(request_), limits_(limits), start_(Clock::now()), end_(start_ + limits.total) {}

    // Gives every wait of the next call on `handle` what is left of the whole exchange: resolving
    // the name and connecting at most the connect limit; sending, each receive and the whole
    // answer head the rest. Throws the time-out failure once nothing is left.
    void bound_waits(HINTERNET handle) const;

    // Throws the failure of the WinHTTP call `call`, from GetLastError(); its time-outs read as
    // the exchange's.
    [[noreturn]] void fail(std::string_view call) const;

    const Request& request;

  private:
    int remaining_ms() const;
    Error timed_out(std::string_view call) const;

    const Limits& limits_;
    Clock::time_point start_;
    Clock::time_point end_;
};

// The wide text that WinHTTP takes, from the URL or the header fields; what cannot be converted
// is not quoted, since a header value may be a token.
std::wstring to_wide(std::string_view text, const Request& request) {
    try {
        return wide::from_utf8(text);
    } catch (const Error&) {
        throw failure(request, "the URL or a header field is not valid UTF-8");
    }
}

// The failures a run meets, worded the same on every system (wine's winhttp.dll has no texts).
const char* known_error(DWORD code) {
    switch (code) {
        case ERROR_WINHTTP_CANNOT_CONNECT:
            return "cannot connect to the server";
        case ERROR_WINHTTP_CONNECTION_ERROR:
            return "the connection was reset or closed";
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            return "the server name cannot be resolved";
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
            return "the server's answer is not HTTP";
        case ERROR_WINHTTP_SECURE_FAILURE:
            return "the secure connection failed (certificate or protocol)";
        case ERROR_WINHTTP_INVALID_URL:
            return "the URL is not valid";
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
            return "only http and https URLs are accepted";
        default:
            return nullptr;
    }
}

// WinHTTP's other error texts live in winhttp.dll, not among the system's.
std::string error_text(DWORD code) {
    if (const char* known = known_error(code)) return fmt::format("{} (error {})", known, code);
    wchar_t* buffer = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                             FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         ::GetModuleHandleW(L"winhttp.dll"), code, 0,
                         reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length > 0 && buffer ? std::wstring(buffer, length) : L"";
    if (buffer) ::LocalFree(buffer);
    while (!text.empty() && std::wstring_view(L"\r\n. ").find(text.back()) != std::wstring::npos)
        text.pop_back();
    return text.empty() ? fmt::format("error {}", code)
                        : fmt::format("{} (error {})", wide::to_utf8(text), code);
}

// What is left, at least 1 ms (0 would mean no limit to WinHTTP).
int Exchange::remaining_ms() const {
    const auto left = std::chrono::duration_cast<milliseconds>(end_ - Clock::now()).count();
    if (left <= 0) throw timed_out("");
    return static_cast<int>(std::min<long long>(left, INT_MAX));
}

Error Exchange::timed_out(std::string_view call) const {
    const auto spent = std::chrono::duration_cast<milliseconds>(Clock::now() - start_).count();
    return failure(request,
                   fmt::format("{}{}timed out after {} ms", call, call.empty() ? "" : ": ", spent));
}

void set_option(HINTERNET handle, DWORD option, DWORD value, const Exchange& exch) {
    if (!::WinHttpSetOption(handle, option, &value, sizeof value)) exch.fail("WinHttpSetOption");
}

// The answer head has a limit of its own, none by default, which some WinHTTP versions apply
// already within WinHttpSendRequest.
void Exchange::bound_waits(HINTERNET handle) const {
    const int left = remaining_ms();
    const int connect = static_cast<int>(std::min<long long>(limits_.connect.count(), left));
    if (!::WinHttpSetTimeouts(handle, connect, connect, left, left)) fail("WinHttpSetTimeouts");
    set_option(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, static_cast<DWORD>(left), *this);
}

// A receive that times out may also report the socket's own code. A call that failed because
// an interruption closed its handle fails as the interruption.
void Exchange::fail(std::string_view call) const {
    const DWORD code = ::GetLastError();
    interrupt::check();
    if (code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT) throw timed_out(call);
    throw failure(request, fmt::format("{}: {}", call, error_text(code)));
}

struct Target {
    bool secure = false;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring object;  // path and query
};

Target target_of(const Exchange& exch) {
    const std::wstring url = to_wide(exch.request.url, exch.request);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
    if (!::WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts))
        exch.fail("WinHttpCrackUrl");
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
        throw failure(exch.request, "only http and https URLs are accepted");
    std::wstring object(parts.lpszUrlPath, parts.dwUrlPathLength);
    object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    return {parts.nScheme == INTERNET_SCHEME_HTTPS,
            std::wstring(parts.lpszHostName, parts.dwHostNameLength), parts.nPort,
            object.empty() ? L"/" : object};
}

// No proxy, whatever the system's settings, and no redirect: the token goes to the one host
// that the URL names. No agent name either, so that only the caller's header fields are sent.
Handle open_session(const Exchange& exch) {
    Handle session(::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) exch.fail("WinHttpOpen");
    set_option(session.get(), WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER,
               exch);
    // TLS 1.2 and 1.3 only: Windows 8's WinHTTP offers no TLS 1.2 unless asked, and a system
    // that does not know TLS 1.3 refuses its flag.
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!::WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                            sizeof protocols))
        set_option(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS,
                   WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2, exch);
    return session;
}

Handle open_connection(HINTERNET session, const Target& target, const Exchange& exch) {
    Handle connection(::WinHttpConnect(session, target.host.c_str(), target.port, 0));
    if (!connection) exch.fail("WinHttpConnect");
    return connection;
}

Handle open_request(HINTERNET connection, const Target& target, const Exchange& exch) {
    const std::wstring method = to_wide(exch.request.method, exch.request);
    Handle handle(::WinHttpOpenRequest(connection, method.c_str(), target.object.c_str(), nullptr,
                                       WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                       target.secure ? WINHTTP_FLAG_SECURE : 0));
    if (!handle) exch.fail("WinHttpOpenRequest");
    // No keep-alive: WinHTTP may otherwise hand a later session the same pooled connection, and
    // a server that left part of this exchange unread (a GET's body) would misread the next.
    set_option(handle.get(), WINHTTP_OPTION_DISABLE_FEATURE,
               WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_KEEP_ALIVE, exch);
    return handle;
}

std::wstring header_lines(const Request& request) {
    std::string lines;
    for (const auto& [name, value] : request.headers) lines += name + ": " + value + "\r\n";
    return to_wide(lines, request);
}

void send_request(HINTERNET handle, const Exchange& exch) {
    const Request& request = exch.request;
    if (request.body.size() > MAXDWORD) throw failure(request, "the body is too large");
    const std::wstring headers = header_lines(request);
    const auto size = static_cast<DWORD>(request.body.size());
    exch.bound_waits(handle);
    if (!::WinHttpSendRequest(handle,
                              headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                              static_cast<DWORD>(headers.size()),
                              const_cast<char*>(request.body.data()), size, size, 0))
        exch.fail("WinHttpSendRequest");
}

void receive_head(HINTERNET handle, const Exchange& exch) {
    exch.bound_waits(handle);
    if (!::WinHttpReceiveResponse(handle, nullptr)) exch.fail("WinHttpReceiveResponse");
}

// Reads what has arrived as soon as it has, so that the whole exchange's limit is checked
// between reads rather than after a buffer fills.
std::string read_body(HINTERNET handle, const Exchange& exch) {
    std::string body;
    for (;;) {
        exch.bound_waits(handle);
        DWORD available = 0;
        if (!::WinHttpQueryDataAvailable(handle, &available))
            exch.fail("WinHttpQueryDataAvailable");
        if (available == 0) return body;
        const size_t had = body.size();
        body.resize(had + available);
        DWORD got = 0;
        if (!::WinHttpReadData(handle, body.data() + had, available, &got))
            exch.fail("WinHttpReadData");
        body.resize(had + got);
    }
}

// Where the system can, an interruption closes the request handle, which ends the WinHTTP call
// in progress at once (its failure then reads as the interruption); the handle is closed once,
// by whoever comes first.
class ClosedOnInterrupt {
  public:
    explicit ClosedOnInterrupt(Handle request) : request_(request.release()) {
        HANDLE wake = static_cast<HANDLE>(interrupt::wake_handle());
        if (wake && !::RegisterWaitForSingleObject(&wait_, wake, on_wake, this, INFINITE,
                                                   WT_EXECUTEONLYONCE))
            wait_ = nullptr;
    }
    ~ClosedOnInterrupt() {
        // Returns once a callback under way has finished.
        if (wait_) ::UnregisterWaitEx(wait_, INVALID_HANDLE_VALUE);
        close();
    }
    ClosedOnInterrupt(const ClosedOnInterrupt&) = delete;
    ClosedOnInterrupt& operator=(const ClosedOnInterrupt&) = delete;

    HINTERNET get() const { return request_; }

  private:
    static void CALLBACK on_wake(void* self, BOOLEAN) {
        static_cast<ClosedOnInterrupt*>(self)->close();
    }
    void close() {
        const std::lock_guard<std::mutex> hold(mutex_);
        if (!closed_) ::WinHttpCloseHandle(request_);
        closed_ = true;
    }

    HINTERNET const request_;
    HANDLE wait_ = nullptr;
    std::mutex mutex_;
    bool closed_ = false;
};

// Each exchange has a session of its own, so nothing (connection, cookie, credential) outlives
// it.
std::string exchange_now(const Request& request, const Limits& limits) {
    const Exchange exch(request, limits);
    const Target target = target_of(exch);
    const Handle session = open_session(exch);
    const Handle connection = open_connection(session.get(), target, exch);
    const ClosedOnInterrupt handle(open_request(connection.get(), target, exch));
    send_request(handle.get(), exch);
    receive_head(handle.get(), exch);
    return read_body(handle.get(), exch);
}

// An exchange on a thread of its own, with its own copy of the request, so that the caller can
// leave it behind.
struct Background {
    Background(const Request& request, const Limits& limits_)
        : method(request.method),
          headers(request.headers),
          body(request.body),
          own{method, request.url, headers, body, request.what},
          limits(limits_),
          done(::CreateEventW(nullptr, TRUE, FALSE, nullptr), &::CloseHandle) {
        if (!done) wide::throw_windows_error("CreateEventW");
    }
    void run() {
        try {
            answer = exchange_now(own, limits);
        } catch (...) {
            failed = std::current_exception();
        }
        ::SetEvent(done.get());
    }

    const std::string method;
    const Fields headers;
    const std::string body;
    const Request own;
    const Limits limits;
    std::unique_ptr<void, decltype(&::CloseHandle)> done;
    std::string answer;
    std::exception_ptr failed;
};

}  // namespace

// WinHTTP's calls wait for no event of ours, and closing the handle does not end a call on
// every system: the exchange runs on a thread of its own while this one waits for its end or
// for an interruption. An interrupted exchange is left to end by itself within its time limit,
// or with the process. The exchange keeps its own limit; the wait for it has a margin beyond.
std::string exchange(const Request& request, const Limits& limits) {
    interrupt::check();
    const HANDLE wake = static_cast<HANDLE>(interrupt::wake_handle());
    if (!wake) return exchange_now(request, limits);
    auto background = std::make_shared<Background>(request, limits);
    std::thread([background] { background->run(); }).detach();
    const HANDLE events[] = {background->done.get(), wake};
    const auto limit = std::chrono::duration_cast<milliseconds>(limits.total) + EXCHANGE_MARGIN;
    const DWORD waited = ::WaitForMultipleObjects(
        2, events, FALSE, static_cast<DWORD>(std::min<long long>(limit.count(), INFINITE - 1)));
    if (waited == WAIT_OBJECT_0 + 1) interrupt::check();
    if (waited == WAIT_TIMEOUT) throw failure(request, "timed out");
    if (waited != WAIT_OBJECT_0) wide::throw_windows_error("WaitForMultipleObjects");
    if (background->failed) std::rethrow_exception(background->failed);
    return background->answer;
}

}  // namespace pelicote::http::detail
