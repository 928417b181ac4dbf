#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>
#include <mutex>

#include "HttpRequest.h"
#include "util/Error.h"
#include "util/Interrupt.h"

namespace pelicote::http::detail {

namespace {

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// libcurl's global set-up is not thread-safe, so it is done once, before the first handle.
void global_init() {
    static std::once_flag done;
    std::call_once(done, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw Error("HTTP client: curl_global_init failed");
    });
}

// Builds the header lines; "Expect:" stops libcurl from adding its own "Expect" field.
HeaderList header_list(const Fields& headers) {
    HeaderList list(nullptr, curl_slist_free_all);
    auto append = [&list](const std::string& line) {
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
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

void set_limits(CURL* curl, const Limits& limits) {
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
}

// Options that keep the token on the one host named by the URL: no redirect is followed and
// no proxy from the environment is used.
void set_safety(CURL* curl, const Request& request) {
    bool ok = curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_PROXY, "") == CURLE_OK;
    if (!ok) throw failure(request, "the HTTP client lacks a required option");
}

// Ends the transfer once a signal has asked the run to stop; libcurl calls this about once a
// second even while the server sends nothing.
int stop_when_interrupted(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return interrupt::pending() ? 1 : 0;
}

}  // namespace

std::string exchange(const Request& request, const Limits& limits) {
    global_init();
    Easy curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw failure(request, "curl_easy_init failed");
    HeaderList header_lines = header_list(request.headers);
    const std::string method_text(request.method);
    std::string answer;
    char error_text[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(curl.get(), CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method_text.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, header_lines.get());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error_text);
    set_limits(curl.get(), limits);
    set_safety(curl.get(), request);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, stop_when_interrupted);
    curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);

    CURLcode code = curl_easy_perform(curl.get());
    if (code == CURLE_ABORTED_BY_CALLBACK) interrupt::check();
    if (code != CURLE_OK)
        throw failure(request, error_text[0] ? error_text : curl_easy_strerror(code));
    return answer;
}

}  // namespace pelicote::http::detail
