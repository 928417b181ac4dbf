#include "util/System.h"

// clang-format off
#include <windows.h>
#include <shellapi.h>  // after windows.h, which it needs
// clang-format on

#include <cstdlib>
#include <iostream>
#include <streambuf>

#include "util/WideText.h"

namespace pelicote::sys {

namespace {

UINT original_output_code_page = 0;

void restore_output_code_page() {
    ::SetConsoleOutputCP(original_output_code_page);
}

// What is typed at the console, read as UTF-16 and handed on as UTF-8: a narrow read would
// bring it in the console's input code page, where a password's non-ASCII characters are lost.
// Ctrl+Z at the start of a line ends the input, as it does for the C runtime.
class ConsoleInput : public std::streambuf {
  public:
    explicit ConsoleInput(HANDLE console) : console_(console) {}

  protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        if (ended_ || !fill()) return traits_type::eof();
        setg(text_.data(), text_.data(), text_.data() + text_.size());
        return traits_type::to_int_type(*gptr());
    }

  private:
    bool fill() {
        wchar_t chunk[1024];
        DWORD count = 0;
        do {
            if (!::ReadConsoleW(console_, chunk, sizeof chunk / sizeof chunk[0], &count, nullptr) ||
                count == 0)
                return false;
            pending_.append(chunk, count);
            // A character beyond the BMP may arrive in two reads: keep its first half back.
        } while (IS_HIGH_SURROGATE(pending_.back()));
        if (pending_.front() == L'\x1a') {
            ended_ = true;
            return false;
        }
        text_ = wide::to_utf8(pending_);
        pending_.clear();
        return !text_.empty();
    }

    HANDLE console_;
    std::wstring pending_;
    std::string text_;
    bool ended_ = false;
};

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && handle && ::GetConsoleMode(handle, &mode);
}

}  // namespace

void prepare_process() {
    original_output_code_page = ::GetConsoleOutputCP();
    if (original_output_code_page != 0 && ::SetConsoleOutputCP(CP_UTF8))
        std::atexit(restore_output_code_page);
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (is_console(input)) {
        static ConsoleInput console_input(input);
        std::cin.rdbuf(&console_input);
    }
}

std::optional<std::string> environment_variable(const std::string& name) {
    const std::wstring wide_name = wide::from_utf8(name);
    std::wstring value(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD length =
            ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), DWORD(value.size()));
        if (length == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        // Too small a buffer gets the size needed, its ending null included.
        if (length < value.size()) return wide::to_utf8(std::wstring_view(value.data(), length));
        value.resize(length);
    }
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
