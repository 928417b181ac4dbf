#include <fmt/format.h>

#include <memory>

#include "CurlLibrary.h"
#include "HttpRequest.h"
#include "util/Error.h"
#include "util/Interrupt.h"

namespace pelicote::http::detail {

namespace {

// Owners of libcurl's handles; each frees through the function of the library that made it.
struct EasyCleanup {
    const curl::Functions* api;
    void operator()(CURL* handle) const { api->easy_cleanup(handle); }
};
struct ListCleanup {
    const curl::Functions* api;
    void operator()(curl_slist* list) const { api->slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyCleanup>;
using HeaderList = std::unique_ptr<curl_slist, ListCleanup>;

// Builds the header lines; "Expect:" stops libcurl from adding its own "Expect" field.
HeaderList header_list(const curl::Functions& api, const Fields& headers) {
    HeaderList list(nullptr, ListCleanup{&api});
    auto append = [&](const std::string& line) {
        curl_slist* grown = api.slist_append(list.get(), line.c_str());
        if (!grown) throw Error("HTTP client: out of memory");
        list.release();
        list.reset(grown);
    };
    for (const auto& [name, value] : headers) {
        // "name;" is libcurl's form for a field with an empty value ("name:" would remove it).
        append(value.empty() ? name + ";" : name + ": " + value);
    }
    append("Expect:");
    return list;
}

size_t collect(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

void set_limits(const curl::Functions& api, CURL* curl, const Limits& limits) {
    api.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    api.easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
}

// CURLOPT_PROTOCOLS_STR by its number, so that the program also builds with an older header.
constexpr auto PROTOCOL_LIST_OPTION = static_cast<CURLoption>(CURLOPTTYPE_OBJECTPOINT + 318);
#if LIBCURL_VERSION_NUM >= 0x075500
static_assert(PROTOCOL_LIST_OPTION == CURLOPT_PROTOCOLS_STR);
#endif

// Only http and https URLs. The list form of the option came with libcurl 7.85.0; the libcurl
// of an older host (Oracle Linux and RHEL 8 and 9 have 7.61 and 7.76) refuses it as unknown and
// takes the same choice as its older bit mask, which later releases keep but deprecate.
bool allow_http_only(const curl::Functions& api, CURL* curl) {
    CURLcode code = api.easy_setopt(curl, PROTOCOL_LIST_OPTION, "http,https");
    if (code != CURLE_UNKNOWN_OPTION) return code == CURLE_OK;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return api.easy_setopt(curl, CURLOPT_PROTOCOLS,
                           static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS)) == CURLE_OK;
#pragma GCC diagnostic pop
}

// Options that keep the token on the one host named by the URL: no redirect is followed and
// no proxy from the environment is used.
void set_safety(const curl::Functions& api, CURL* curl, const Request& request) {
    bool ok = api.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              api.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
              allow_http_only(api, curl) && api.easy_setopt(curl, CURLOPT_PROXY, "") == CURLE_OK;
    if (!ok) throw failure(request, "the HTTP client lacks a required option");
}

// Ends the transfer once a signal has asked the run to stop; libcurl calls this about once a
// second even while the server sends nothing.
int stop_when_interrupted(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return interrupt::pending() ? 1 : 0;
}

// The same for libcurl before 7.32.0 (Oracle Linux and RHEL 7 have 7.29), which knows only the
// older callback, with doubles. Without either, libcurl would print its progress meter on
// standard error.
int stop_when_interrupted_before_7_32(void*, double, double, double, double) {
    return interrupt::pending() ? 1 : 0;
}

void watch_for_interruption(const curl::Functions& api, CURL* curl) {
    if (api.easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, stop_when_interrupted) ==
        CURLE_UNKNOWN_OPTION) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        api.easy_setopt(curl, CURLOPT_PROGRESSFUNCTION, stop_when_interrupted_before_7_32);
#pragma GCC diagnostic pop
    }
    api.easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
}

}  // namespace

std::string exchange(const Request& request, const Limits& limits) {
    const curl::Functions& api = curl::library();
    Easy curl(api.easy_init(), EasyCleanup{&api});
    if (!curl) throw failure(request, "curl_easy_init failed");
    HeaderList header_lines = header_list(api, request.headers);
    const std::string method_text(request.method);
    std::string answer;
    char error_text[CURL_ERROR_SIZE] = {};

    api.easy_setopt(curl.get(), CURLOPT_URL, request.url.c_str());
    api.easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method_text.c_str());
    api.easy_setopt(curl.get(), CURLOPT_HTTPHEADER, header_lines.get());
    api.easy_setopt(curl.get(), CURLOPT_POSTFIELDS, request.body.data());
    api.easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE,
                    static_cast<curl_off_t>(request.body.size()));
    api.easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
    api.easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer);
    api.easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error_text);
    set_limits(api, curl.get(), limits);
    set_safety(api, curl.get(), request);
    watch_for_interruption(api, curl.get());

    CURLcode code = api.easy_perform(curl.get());
    if (code == CURLE_ABORTED_BY_CALLBACK) interrupt::check();
    if (code != CURLE_OK)
        throw failure(request, error_text[0] ? error_text : api.easy_strerror(code));
    return answer;
}

}  // namespace pelicote::http::detail
