#include "Pelicote/site/Discovery.h"

#include <fmt/format.h>
#include <windows.h>

#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "Pelicote/site/Settings.h"
#include "util/Error.h"
#include "util/Paths.h"
#include "util/WideText.h"

namespace pelicote {

namespace {

constexpr const char* INSTALLATIONS_KEY = "SOFTWARE\\Dravelin Systems\\Stellith";

using Key = std::unique_ptr<std::remove_pointer_t<HKEY>, decltype(&::RegCloseKey)>;

// Nothing when the key cannot be opened.
Key open_key(const std::string& path, REGSAM access) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide::from_utf8(path).c_str(), 0, access, &key) !=
        ERROR_SUCCESS)
        return Key(nullptr, &::RegCloseKey);
    return Key(key, &::RegCloseKey);
}

// A REG_EXPAND_SZ value's %NAME% references, replaced by the variables' values (a reference to
// a variable that is not set stays as written, as the system leaves it).
std::optional<std::wstring> expand(const std::wstring& text) {
    const DWORD size = ::ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring expanded(size, L'\0');
    const DWORD written = ::ExpandEnvironmentStringsW(text.c_str(), expanded.data(), size);
    if (written == 0 || written > size) return std::nullopt;
    expanded.resize(written - 1);  // the count includes the ending null
    return expanded;
}

// Nothing when the value is missing or holds no text.
std::optional<std::wstring> read_text_value(HKEY key, const std::wstring& name) {
    for (;;) {
        DWORD type = 0;
        DWORD size = 0;
        if (::RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) !=
                ERROR_SUCCESS ||
            (type != REG_SZ && type != REG_EXPAND_SZ))
            return std::nullopt;
        std::vector<wchar_t> data(size / sizeof(wchar_t) + 1, L'\0');
        DWORD room = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        const LONG status = ::RegQueryValueExW(key, name.c_str(), nullptr, &type,
                                               reinterpret_cast<BYTE*>(data.data()), &room);
        if (status == ERROR_MORE_DATA) continue;  // the value grew between the two calls
        if (status != ERROR_SUCCESS) return std::nullopt;
        // The stored text may or may not carry its ending null.
        std::wstring text(data.data(), room / sizeof(wchar_t));
        while (!text.empty() && text.back() == L'\0') text.pop_back();
        return type == REG_EXPAND_SZ ? expand(text) : text;
    }
}

// The instance name becomes one step of a registry path: a backslash in it would make the path
// point at another installation's key.
std::string installation_key(const std::string& instance) {
    if (instance.empty() || instance.find('\\') != std::string::npos)
        throw Error(fmt::format("Invalid installation instance name \"{}\"", instance));
    return std::string(INSTALLATIONS_KEY) + "\\" + instance;
}

}  // namespace

std::string get_value(const std::string& reg_path, const std::string& reg_entry) {
    const Key key = open_key(reg_path, KEY_QUERY_VALUE);
    std::optional<std::wstring> value;
    if (key) value = read_text_value(key.get(), wide::from_utf8(reg_entry));
    if (!value)
        throw Error(fmt::format("Failed to obtain registry key {} at {}", reg_entry, reg_path));
    return wide::to_utf8(*value);
}

std::string first_subkey(const std::string& reg_path) {
    const Key key = open_key(reg_path, KEY_ENUMERATE_SUB_KEYS);
    wchar_t name[256];  // the longest key name the registry allows, and its ending null
    DWORD size = sizeof name / sizeof name[0];
    if (!key || ::RegEnumKeyExW(key.get(), 0, name, &size, nullptr, nullptr, nullptr, nullptr) !=
                    ERROR_SUCCESS)
        throw Error(fmt::format("Failed to obtain the first subkey of registry key {}", reg_path));
    return wide::to_utf8(std::wstring_view(name, size));
}

std::string discover_installation(const std::string& instance) {
    const std::string key = installation_key(instance);
    HOME_DIR = get_value(key + "\\Base", "dBASEHOME");
    CORE_DIR = get_value(key + "\\Base", "dSTELLITHHOME");
    TEMP_DIR = get_value(key + "\\Base", "dSTELLITHTEMPDIR");
    LOG_DIR = get_value(key + "\\EventManager", "dEVLOGDIR");
    NH_HOST = get_value(key + "\\Nexhold", "sNHHOSTNAME");
    NH_CLIENT = get_value(key + "\\Nexhold", "sNHCLIENTNAME");
    const std::string machines = key + "\\Machines";
    const std::string job_results =
        get_value(machines + "\\" + first_subkey(machines), "dJOBRESULTSDIR");
    QUENNIX = paths::normalize(paths::join(HOME_DIR, "Quennix.exe"));
    return job_results;
}

}  // namespace pelicote
