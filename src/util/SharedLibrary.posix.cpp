#include "util/SharedLibrary.h"

#include <dlfcn.h>

namespace pelicote::shared_library {

Loaded load(const std::string& path) {
    Loaded loaded;
    loaded.handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (loaded.handle) return loaded;
    loaded.failure = failure_text();
    // dlerror() has no code: the text is all there is to tell a missing file from a bad one.
    loaded.missing = loaded.failure.find("No such file or directory") != std::string::npos;
    return loaded;
}

void* find_symbol(void* handle, const char* name) {
    ::dlerror();
    return ::dlsym(handle, name);
}

std::string failure_text() {
    const char* message = ::dlerror();
    return message ? message : "unknown loader error";
}

void unload(void* handle) {
    ::dlclose(handle);
}

}  // namespace pelicote::shared_library
