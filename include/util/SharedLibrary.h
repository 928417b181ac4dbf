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

// Resolves `name` into the function pointer `slot`; false (slot unchanged) when the library
// lacks it.
template <class Fn>
bool find_function(void* handle, const char* name, Fn& slot) {
    void* symbol = find_symbol(handle, name);
    if (!symbol) return false;
    slot = reinterpret_cast<Fn>(symbol);
    return true;
}

}  // namespace pelicote::shared_library
