#pragma once

// Inside the HTTP client: one request as HttpClient::send has checked it, and the exchange that
// each platform's HTTP library carries out (HttpClient.posix.cpp, HttpClient.windows.cpp).

#include <string>
#include <string_view>

#include "DravelinAPI/HttpClient.h"
#include "util/Error.h"

namespace pelicote::http::detail {

struct Request {
    std::string_view method;
    std::string url;        // with its query string
    const Fields& headers;  // none can break the request's framing
    const std::string& body;
    std::string what;  // "<method> <url without its query>", which begins every message
};

// Sends `request` on a fresh connection within `limits` and returns the answer body whatever the
// status. Throws Error "<what> failed: <detail>"; the detail holds no header value.
std::string exchange(const Request& request, const Limits& limits);

// The Error for a failed exchange: "<what> failed: <detail>".
Error failure(const Request& request, std::string_view detail);

}  // namespace pelicote::http::detail
