// libcurl as libcurl before 7.85.0 behaves: CURLOPT_PROTOCOLS_STR is an unknown option, and
// CURLOPT_PROTOCOLS takes the protocols as a bit mask. Each CURLOPT_PROTOCOLS value is appended,
// one per line, to the file that PELICOTE_OLD_CURL_RECORD names. With PELICOTE_OLD_CURL_RELEASE
// set to "7.29.0" (Oracle Linux and RHEL 7's) CURLOPT_XFERINFOFUNCTION, which came with 7.32.0,
// is unknown too. Every call goes on to the system's libcurl.
#define CURL_DISABLE_DEPRECATION
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

// CURLOPT_PROTOCOLS_STR by its number, which a header before 7.85.0 (Debian 11's) lacks.
constexpr auto PROTOCOL_LIST_OPTION = static_cast<CURLoption>(CURLOPTTYPE_OBJECTPOINT + 318);

template <class Fn>
Fn real(const char* name) {
    static void* library = ::dlopen(REAL_LIBCURL, RTLD_NOW | RTLD_LOCAL);
    void* function = library ? ::dlsym(library, name) : nullptr;
    if (!function) {
        std::fprintf(stderr, "old libcurl: no %s in %s\n", name, REAL_LIBCURL);
        std::abort();
    }
    return reinterpret_cast<Fn>(function);
}

void record(long protocols) {
    const char* path = std::getenv("PELICOTE_OLD_CURL_RECORD");
    FILE* file = path ? std::fopen(path, "a") : nullptr;
    if (!file) std::abort();
    std::fprintf(file, "%ld\n", protocols);
    std::fclose(file);
}

bool before_transfer_info_callback() {
    const char* release = std::getenv("PELICOTE_OLD_CURL_RELEASE");
    return release && std::string_view(release) == "7.29.0";
}

bool unknown(CURLoption option) {
    return option == PROTOCOL_LIST_OPTION ||
           (option == CURLOPT_XFERINFOFUNCTION && before_transfer_info_callback());
}

template <class Value>
CURLcode set(CURL* handle, CURLoption option, Value value) {
    return real<CURLcode (*)(CURL*, CURLoption, ...)>("curl_easy_setopt")(handle, option, value);
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
    return real<CURLcode (*)(long)>("curl_global_init")(flags);
}
CURL* curl_easy_init() {
    return real<CURL* (*)()>("curl_easy_init")();
}
void curl_easy_cleanup(CURL* handle) {
    real<void (*)(CURL*)>("curl_easy_cleanup")(handle);
}
CURLcode curl_easy_perform(CURL* handle) {
    return real<CURLcode (*)(CURL*)>("curl_easy_perform")(handle);
}
const char* curl_easy_strerror(CURLcode code) {
    return real<const char* (*)(CURLcode)>("curl_easy_strerror")(code);
}
curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    return real<curl_slist* (*)(curl_slist*, const char*)>("curl_slist_append")(list, text);
}
void curl_slist_free_all(curl_slist* list) {
    real<void (*)(curl_slist*)>("curl_slist_free_all")(list);
}

// The option's number says the type of its value: long, pointer, function pointer, curl_off_t
// or blob pointer, in ranges of 10000.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    va_list values;
    va_start(values, option);
    CURLcode code = CURLE_UNKNOWN_OPTION;
    if (unknown(option)) {
        // unknown here
    } else if (option < CURLOPTTYPE_OBJECTPOINT) {
        long value = va_arg(values, long);
        if (option == CURLOPT_PROTOCOLS) record(value);
        code = set(handle, option, value);
    } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
        code = set(handle, option, va_arg(values, curl_off_t));
    } else {
        code = set(handle, option, va_arg(values, void*));
    }
    va_end(values);
    return code;
}

}  // extern "C"
