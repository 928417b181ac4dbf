// Starts a stubborn child_staller from its own folder as a grandchild that shares its output,
// prints "grandchild <pid>" (before or after the grandchild's "started") and then nothing. With
// "leave" it ends at once, leaving the grandchild holding the output open; with "stay" it stays,
// silent, for at most 60 s.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    wchar_t self[MAX_PATH];
    DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring staller(self, length);
    staller.replace(staller.find_last_of(L'\\') + 1, std::wstring::npos, L"child_staller.exe");
    std::wstring line = L"\"" + staller + L"\" stubborn";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(staller.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                          &startup, &process))
        return 2;
    std::printf("grandchild %lu\n", process.dwProcessId);
    std::fflush(stdout);
    if (argc > 1 && std::strcmp(argv[1], "leave") == 0) return 0;
    ::Sleep(60 * 1000);
    return 0;
}
