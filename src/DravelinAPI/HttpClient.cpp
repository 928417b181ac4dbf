#include "DravelinAPI/HttpClient.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>
#include <mutex>

#include "util/Error.h"

namespace pelicote::http {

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

// Builds the header lines; "Expect:" stops libcurl from adding its own "Expect" field.
HeaderList header_list(const Fields& headers, std::string_view what) {
    HeaderList list(nullptr, curl_slist_free_all);
    auto append = [&list](const std::string& line) {
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (!grown) throw Error("HTTP client: out of memory");
        list.release();
        list.reset(grown);
    };
    for (const auto& [name, value] : headers) {
        check_header(name, value, what);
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
void set_safety(CURL* curl, std::string_view what) {
    bool ok = curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_PROXY, "") == CURLE_OK;
    if (!ok) throw Error(fmt::format("{} failed: the HTTP client lacks a required option", what));
}

}  // namespace

HttpClient::HttpClient(Limits limits_) : limits(limits_) {}

std::string HttpClient::send(std::string_view method, const std::string& url, const Fields& query,
                             const Fields& headers, const std::string& body) const {
    global_init();
    const std::string what = fmt::format("{} {}", method, without_query(url));
    Easy curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw Error(what + " failed: curl_easy_init failed");
    HeaderList header_lines = header_list(headers, what);
    const std::string full_url = query.empty() ? url : url + "?" + form_encode(query);
    const std::string method_text(method);
    std::string answer;
    char error_text[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(curl.get(), CURLOPT_URL, full_url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method_text.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, header_lines.get());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error_text);
    set_limits(curl.get(), limits);
    set_safety(curl.get(), what);

    CURLcode code = curl_easy_perform(curl.get());
    if (code != CURLE_OK) {
        std::string_view detail = error_text[0] ? error_text : curl_easy_strerror(code);
        throw Error(fmt::format("{} failed: {}", what, detail));
    }
    return answer;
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

}  // namespace pelicote::http
