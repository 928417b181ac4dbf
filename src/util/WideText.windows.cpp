#include "util/WideText.h"

// clang-format off
#include <windows.h>
#include <sddl.h>  // after windows.h, which it needs
// clang-format on

#include <memory>
#include <string>
#include <vector>

#include "util/Error.h"

namespace pelicote::wide {

std::wstring from_utf8(std::string_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int length =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length <= 0) throw Error("Text is not valid UTF-8: " + system_message(::GetLastError()));
    std::wstring wide(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), length);
    return wide;
}

std::string to_utf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
    return narrow;
}

std::string system_message(unsigned long code) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || !buffer) return "error " + std::to_string(code);
    std::wstring text(buffer, length);
    ::LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    return to_utf8(text) + " (error " + std::to_string(code) + ")";
}

void throw_windows_error(std::string_view call) {
    throw Error(std::string(call) + ": " + system_message(::GetLastError()));
}

void throw_windows_error(std::string_view call, std::string_view what) {
    throw Error(std::string(call) + " " + std::string(what) + ": " +
                system_message(::GetLastError()));
}

namespace {

std::wstring current_user_sid() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        throw_windows_error("OpenProcessToken");
    const std::unique_ptr<void, decltype(&::CloseHandle)> owned(token, &::CloseHandle);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (!::GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        throw_windows_error("GetTokenInformation");
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
        throw_windows_error("ConvertSidToStringSidW");
    std::wstring sid(text);
    ::LocalFree(text);
    return sid;
}

}  // namespace

void* owner_only_descriptor() {
    static void* const descriptor = [] {
        // "P": protected, so that no access is inherited; one ACE: generic all for the user.
        const std::wstring sddl = L"D:P(A;;GA;;;" + current_user_sid() + L")";
        PSECURITY_DESCRIPTOR built = nullptr;
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                    &built, nullptr))
            throw_windows_error("ConvertStringSecurityDescriptorToSecurityDescriptorW");
        return built;
    }();
    return descriptor;
}

}  // namespace pelicote::wide
