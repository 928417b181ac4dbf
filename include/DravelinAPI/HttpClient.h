#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>

namespace pelicote::http {

using Fields = std::map<std::string, std::string>;

// Time limits on every request. The Nexhold answers its REST calls within seconds; a host that
// takes a connection but never answers must still not hold the run forever. Connecting gets
// 30 s; the whole exchange, connection included, 300 s, which leaves room for a slow server
// command such as a long job-history listing.
inline constexpr std::chrono::milliseconds CONNECT_LIMIT{30'000};
inline constexpr std::chrono::milliseconds TOTAL_LIMIT{300'000};

struct Limits {
    std::chrono::milliseconds connect = CONNECT_LIMIT;
    std::chrono::milliseconds total = TOTAL_LIMIT;
};

// What the REST client's requests go through: one request, and the answer body whatever the
// status. Throws Error when the exchange fails; header values never appear in a message.
class Transport {
  public:
    virtual ~Transport() = default;
    virtual std::string send(std::string_view method, const std::string& url, const Fields& query,
                             const Fields& headers, const std::string& body) const = 0;
};

// One HTTP or HTTPS exchange per call, on a fresh connection; nothing is kept between calls.
// Redirects are not followed, no proxy is used, and only http and https URLs are accepted. On
// Linux the exchange goes through libcurl.so.4, loaded at the first call: without it, every
// call fails with an Error that says what to install.
class HttpClient : public Transport {
  public:
    explicit HttpClient(Limits limits = {});

    // Sends `method` to `url` with `query` as its query string (none when empty), exactly the
    // header fields `headers`, and `body` (sent even with GET). Returns the answer body whatever
    // the status. Throws Error naming the method and the URL without its query string when the
    // exchange fails, or when a header field would break the request's framing; header values
    // never appear in a message.
    std::string send(std::string_view method, const std::string& url, const Fields& query,
                     const Fields& headers, const std::string& body) const override;

    const Limits limits;
};

// "name=value&..." in the application/x-www-form-urlencoded form: letters, digits and "-._~"
// stay, a blank becomes "+", every other byte "%XX".
std::string form_encode(const Fields& fields);

// Percent-encodes every byte except letters, digits and "-._~" (a blank becomes "%20"); for a
// value that stands as one segment of a URL path.
std::string encode_path_segment(std::string_view text);

}  // namespace pelicote::http
