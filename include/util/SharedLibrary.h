#pragma once

#include <string>

// Loading a shared library at run time through the system loader.
namespace pelicote::shared_library {

struct Loaded {
    void* handle = nullptr;  // null when the library did not load
    std::string failure;     // the loader's own message when it did not
    bool missing = false;    // whether the loader found no such file (else it would not load)
};

// `path` with a folder is that file; a bare name is looked for as the system loader does.
Loaded load(const std::string& path);
// Null when the library lacks `name`; failure_text() then says why.
void* find_symbol(void* handle, const char* name);
std::string failure_text();
void unload(void* handle);

}  // namespace pelicote::shared_library
