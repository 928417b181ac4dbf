#include "util/System.h"

// clang-format off
#include <windows.h>
#include <shellapi.h>  // after windows.h, which it needs
// clang-format on

#include "util/WideText.h"

namespace pelicote::sys {

void prepare_process() {
    ::SetConsoleOutputCP(CP_UTF8);
}

std::vector<std::string> arguments(int, char**) {
    int count = 0;
    wchar_t** wide_arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide_arguments) wide::throw_windows_error("CommandLineToArgvW");
    std::vector<std::string> result;
    for (int i = 0; i < count; ++i) result.push_back(wide::to_utf8(wide_arguments[i]));
    ::LocalFree(wide_arguments);
    return result;
}

long process_id() {
    return static_cast<long>(::GetCurrentProcessId());
}

std::string host_name() {
    wchar_t name[256];
    DWORD size = sizeof name / sizeof name[0];
    if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size))
        wide::throw_windows_error("GetComputerNameExW");
    return wide::to_utf8(std::wstring_view(name, size));
}

std::string account_name() {
    wchar_t name[257];
    DWORD size = sizeof name / sizeof name[0];
    if (!::GetUserNameW(name, &size) || size == 0) return {};
    return wide::to_utf8(std::wstring_view(name, size - 1));  // size counts the ending null
}

std::tm local_time(std::time_t when) {
    std::tm local{};
    ::localtime_s(&local, &when);
    return local;
}

}  // namespace pelicote::sys
