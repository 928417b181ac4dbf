#include "util/SharedLibrary.h"

#include <windows.h>

#include "util/WideText.h"

namespace pelicote::shared_library {

Loaded load(const std::string& path) {
    Loaded loaded;
    loaded.handle = ::LoadLibraryW(wide::from_utf8(path).c_str());
    if (loaded.handle) return loaded;
    const DWORD code = ::GetLastError();
    loaded.failure = path + ": " + wide::system_message(code);
    loaded.missing =
        code == ERROR_MOD_NOT_FOUND || code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    return loaded;
}

void* find_symbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle), name));
}

std::string failure_text() {
    return wide::system_message(::GetLastError());
}

void unload(void* handle) {
    ::FreeLibrary(static_cast<HMODULE>(handle));
}

}  // namespace pelicote::shared_library
