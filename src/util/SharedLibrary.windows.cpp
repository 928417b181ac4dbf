#include "util/SharedLibrary.h"

#include <windows.h>

#include "util/WideText.h"

namespace pelicote::shared_library {

namespace {

bool has_folder(const std::wstring& path) {
    return path.find_first_of(L"\\/:") != std::wstring::npos;
}

// Error 126 says that the library or one of the libraries it needs was not found: only the
// first is a missing library, the second one that cannot load.
bool is_missing(const std::wstring& path, DWORD code) {
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
    if (code != ERROR_MOD_NOT_FOUND) return false;
    if (has_folder(path)) return ::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
    return ::SearchPathW(nullptr, path.c_str(), nullptr, 0, nullptr, nullptr) == 0;
}

}  // namespace

// A library given with its folder finds the libraries it needs in that folder first, so that
// an Oracle client binds its own home's libraries, not another home's found along PATH. The
// altered search order is defined for full paths only.
Loaded load(const std::string& path) {
    const std::wstring wide_path = wide::from_utf8(path);
    Loaded loaded;
    loaded.handle =
        ::LoadLibraryExW(wide_path.c_str(), nullptr,
                         has_folder(wide_path) ? LOAD_WITH_ALTERED_SEARCH_PATH : DWORD{0});
    if (loaded.handle) return loaded;
    const DWORD code = ::GetLastError();
    loaded.failure = path + ": " + wide::system_message(code);
    loaded.missing = is_missing(wide_path, code);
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
