// Prints what it was started with, one item a line, in UTF-8 with "\n" line ends: "name [<n>]"
// and "arg [<a>]" for each argument after it, as CommandLineToArgvW splits its command line,
// "env [<name=value>]" for each environment variable, then "end". With "--handle <number>"
// as its only argument it prints instead whether that handle value is open in it, inherited,
// and not one of its standard handles.
#include <windows.h>
// after windows.h, whose types it uses
#include <shellapi.h>

#include <string>

namespace {

void put(const std::wstring& text) {
    std::string bytes(::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                            nullptr, 0, nullptr, nullptr),
                      '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(),
                          static_cast<int>(bytes.size()), nullptr, nullptr);
    DWORD written;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()),
                &written, nullptr);
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argc == 3 && std::wstring(argv[1]) == L"--handle") {
        auto handle = reinterpret_cast<HANDLE>(std::stoull(argv[2]));
        DWORD flags = 0;
        bool inherited = ::GetHandleInformation(handle, &flags) && (flags & HANDLE_FLAG_INHERIT);
        for (DWORD standard : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
            inherited = inherited && handle != ::GetStdHandle(standard);
        put(inherited ? L"handle open\n" : L"handle closed\n");
        return 0;
    }
    put(L"name [" + std::wstring(argv[0]) + L"]\n");
    for (int i = 1; i < argc; ++i) put(L"arg [" + std::wstring(argv[i]) + L"]\n");
    wchar_t* block = ::GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1)
        put(L"env [" + std::wstring(entry) + L"]\n");
    ::FreeEnvironmentStringsW(block);
    put(L"end\n");
    return 0;
}
