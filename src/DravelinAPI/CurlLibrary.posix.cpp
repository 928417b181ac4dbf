#include "CurlLibrary.h"

#include <fmt/format.h>

#include "util/Error.h"
#include "util/SharedLibrary.h"

namespace pelicote::http::curl {

namespace {

constexpr const char* WHAT_TO_INSTALL =
    "Install libcurl, which provides libcurl.so.4: the package libcurl on Oracle Linux and RHEL, "
    "libcurl4 on Debian, Ubuntu and SUSE";

// Closes the library unless released, so that a failed resolution leaves nothing open.
struct Opened {
    void* handle;
    ~Opened() {
        if (handle) shared_library::unload(handle);
    }
};

}  // namespace

Functions load(const std::string& name) {
    shared_library::Loaded loaded = shared_library::load(name);
    if (!loaded.handle)
        throw Error(fmt::format("Could not load the HTTP library libcurl ({}). {}", loaded.failure,
                                WHAT_TO_INSTALL));
    Opened opened{loaded.handle};
    Functions f;
    auto need = [&](const char* function, auto& slot) {
        if (shared_library::find_function(opened.handle, function, slot)) return;
        throw Error(fmt::format("The HTTP library {} lacks the function {} ({}). {}", name,
                                function, shared_library::failure_text(), WHAT_TO_INSTALL));
    };
    need("curl_global_init", f.global_init);
    need("curl_easy_init", f.easy_init);
    need("curl_easy_cleanup", f.easy_cleanup);
    need("curl_easy_setopt", f.easy_setopt);
    need("curl_easy_perform", f.easy_perform);
    need("curl_easy_strerror", f.easy_strerror);
    need("curl_slist_append", f.slist_append);
    need("curl_slist_free_all", f.slist_free_all);
    opened.handle = nullptr;  // kept: the functions stay in use
    return f;
}

const Functions& library() {
    // libcurl's global set-up is not thread-safe; a function-local static runs it once.
    static const Functions functions = [] {
        Functions loaded = load(LIBRARY_NAME);
        if (loaded.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw Error("HTTP client: curl_global_init failed");
        return loaded;
    }();
    return functions;
}

}  // namespace pelicote::http::curl
