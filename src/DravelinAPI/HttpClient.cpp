#include "DravelinAPI/HttpClient.h"

#include <fmt/format.h>

#include "HttpRequest.h"
#include "util/Error.h"

namespace pelicote::http {

namespace {

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

std::string percent_encode(std::string_view text, bool plus_for_blank) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (is_unreserved(c)) {
            out += static_cast<char>(c);
        } else if (c == ' ' && plus_for_blank) {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

bool is_token_char(unsigned char c) {
    return is_unreserved(c) ||
           std::string_view("!#$%&'*+^`|").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string_view without_query(std::string_view url) {
    return url.substr(0, url.find('?'));
}

// A name or value that could end the header line early would let its text forge further
// header fields or a body, so such fields are refused rather than sent.
void check_header(const std::string& name, const std::string& value, std::string_view what) {
    bool name_ok = !name.empty();
    for (unsigned char c : name) name_ok = name_ok && is_token_char(c);
    if (!name_ok) throw Error(fmt::format("{}: invalid header field name \"{}\"", what, name));
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        throw Error(fmt::format("{}: header field \"{}\" holds a line break or NUL", what, name));
}

}  // namespace

HttpClient::HttpClient(Limits limits_) : limits(limits_) {}

std::string HttpClient::send(std::string_view method, const std::string& url, const Fields& query,
                             const Fields& headers, const std::string& body) const {
    const detail::Request request{method, query.empty() ? url : url + "?" + form_encode(query),
                                  headers, body, fmt::format("{} {}", method, without_query(url))};
    for (const auto& [name, value] : headers) check_header(name, value, request.what);
    return detail::exchange(request, limits);
}

std::string form_encode(const Fields& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty()) out += '&';
        out += percent_encode(name, true) + "=" + percent_encode(value, true);
    }
    return out;
}

std::string encode_path_segment(std::string_view text) {
    return percent_encode(text, false);
}

Error detail::failure(const Request& request, std::string_view detail) {
    return Error(fmt::format("{} failed: {}", request.what, detail));
}

}  // namespace pelicote::http
