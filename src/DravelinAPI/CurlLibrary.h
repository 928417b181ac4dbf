#pragma once

// libcurl's header gives the types and the option numbers, which every libcurl.so.4 shares;
// nothing of libcurl is linked, so the program binds no distribution's symbol versions.
#include <curl/curl.h>

#include <string>

namespace pelicote::http::curl {

// The libcurl calls the HTTP client makes, resolved by name from the library loaded at run time.
struct Functions {
    CURLcode (*global_init)(long flags) = nullptr;
    CURL* (*easy_init)() = nullptr;
    void (*easy_cleanup)(CURL* handle) = nullptr;
    // Any option, its value of the type that libcurl documents for it (long, a pointer, a
    // function pointer or curl_off_t).
    CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...) = nullptr;
    CURLcode (*easy_perform)(CURL* handle) = nullptr;
    const char* (*easy_strerror)(CURLcode code) = nullptr;
    curl_slist* (*slist_append)(curl_slist* list, const char* text) = nullptr;
    void (*slist_free_all)(curl_slist* list) = nullptr;
};

// The name every Linux distribution gives the library.
inline constexpr const char* LIBRARY_NAME = "libcurl.so.4";

// Opens `name` through the system loader and resolves every entry of Functions. Fails with an
// Error that carries the loader's message and says what to install when the library does not
// load, or names the function a library lacks (closing it again).
Functions load(const std::string& name);

// The process's libcurl: loaded and set up (curl_global_init) at the first call and kept until
// the process ends. A failed load throws, and is tried again on the next call.
const Functions& library();

}  // namespace pelicote::http::curl
