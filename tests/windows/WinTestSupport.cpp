#include "WinTestSupport.h"

// winsock2.h must come before windows.h.
#include <winsock2.h>
//
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>

#include "util/OutFile.h"
#include "util/Paths.h"
#include "util/WideText.h"

namespace pelicote::testing {

namespace {

std::wstring command_line(const std::wstring& program, const std::vector<std::wstring>& arguments) {
    std::wstring line = L"\"" + program + L"\"";
    for (const auto& argument : arguments) {
        // Backslashes right before the closing quote are doubled, or they would escape it.
        const size_t trailing = argument.size() - argument.find_last_not_of(L'\\') - 1;
        line += L" \"" + argument + std::wstring(trailing, L'\\') + L"\"";
    }
    return line;
}

// Starts the program with `output` (if any) as its standard output and error, waits up to 60 s
// and returns its exit code.
int run(const std::wstring& program, const std::vector<std::wstring>& arguments, HANDLE output) {
    std::wstring line = command_line(program, arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (output) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = output;
        startup.hStdError = output;
    }
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, output != nullptr, 0, nullptr,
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

}  // namespace

int run_program(const std::wstring& program, const std::vector<std::wstring>& arguments) {
    return run(program, arguments, nullptr);
}

bool start_program(const std::wstring& program, const std::vector<std::wstring>& arguments) {
    std::wstring line = command_line(program, arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process))
        return false;
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return true;
}

Captured run_captured(const std::wstring& program, const std::vector<std::wstring>& arguments) {
    TempFolder folder;
    const std::wstring path = paths::native(folder.path()) / L"output.txt";
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "could not create an output file";
        return {};
    }
    Captured result;
    result.code = run(program, arguments, file);
    ::CloseHandle(file);
    result.output = read_file(paths::utf8(path));
    return result;
}

void reg_add(const std::string& key, const std::string& name, const std::string& data,
             const std::string& type) {
    std::vector<std::wstring> arguments{L"add", L"HKLM\\" + wide::from_utf8(key), L"/f"};
    if (!name.empty())
        arguments.insert(arguments.end(), {L"/v", wide::from_utf8(name), L"/t",
                                           wide::from_utf8(type), L"/d", wide::from_utf8(data)});
    EXPECT_EQ(run_captured(L"C:\\windows\\system32\\reg.exe", arguments).code, 0)
        << key << " " << name;
}

LoopbackListener listen_on_loopback() {
    WSADATA winsock;
    ::WSAStartup(MAKEWORD(2, 2), &winsock);
    const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener, 8) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    return {listener, ntohs(address.sin_port)};
}

std::string from_linux_path(const std::string& path) {
    std::string windows = "Z:" + path;
    for (char& c : windows)
        if (c == '/') c = '\\';
    return windows;
}

namespace {

// wine hands out the same few process ids run after run, so the name also carries the time the
// process started.
std::wstring unique_name() {
    static std::atomic<int> serial{0};
    static const auto started = ::GetTickCount64();
    return L"pelicote-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
           std::to_wstring(started) + L"-" + std::to_wstring(serial++);
}

}  // namespace

TempFolder::TempFolder() {
    const auto base = std::filesystem::temp_directory_path() / unique_name();
    std::filesystem::create_directories(base);
    path_ = paths::utf8(base);
}

TempFolder::TempFolder(const std::string& linux_parent)
    : linux_path_(linux_parent + "/" + paths::utf8(unique_name())) {
    path_ = from_linux_path(linux_path_);
    std::filesystem::create_directories(paths::native(path_));
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(paths::native(path_), ignored);
}

}  // namespace pelicote::testing
