#include "WinTestSupport.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <filesystem>

#include "util/Paths.h"

namespace pelicote::testing {

int run_program(const std::wstring& program, const std::vector<std::wstring>& arguments) {
    std::wstring line = L"\"" + program + L"\"";
    for (const auto& argument : arguments) {
        // Backslashes right before the closing quote are doubled, or they would escape it.
        const size_t trailing = argument.size() - argument.find_last_not_of(L'\\') - 1;
        line += L" \"" + argument + std::wstring(trailing, L'\\') + L"\"";
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &process)) {
        ADD_FAILURE() << "could not start a program, error " << ::GetLastError();
        return -1;
    }
    DWORD code = 1;
    if (::WaitForSingleObject(process.hProcess, 60'000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "a program ran for over 60 s";
        ::TerminateProcess(process.hProcess, 1);
    }
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

TempFolder::TempFolder() {
    static std::atomic<int> serial{0};
    const auto base = std::filesystem::temp_directory_path() /
                      (L"pelicote-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                       std::to_wstring(serial++));
    std::filesystem::create_directories(base);
    path_ = paths::utf8(base);
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(paths::native(path_), ignored);
}

}  // namespace pelicote::testing
