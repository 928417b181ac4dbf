#include "util/Files.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
// after windows.h
#include <sddl.h>

#include <cerrno>
#include <random>
#include <vector>

#include "util/WideText.h"

namespace pelicote::files {

namespace {

// _O_BINARY: the bytes of a report or log go out as written, with no \r added.
// _O_NOINHERIT: a child program never holds one of our files open.
constexpr int ALWAYS = _O_BINARY | _O_NOINHERIT;

Fd open_wide(const std::string& path, int flags) {
    return Fd(::_wopen(wide::from_utf8(path).c_str(), flags | ALWAYS, _S_IREAD | _S_IWRITE));
}

// The callers word their messages from errno, as on every platform.
void set_errno_from(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            errno = ENOENT;
            break;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            errno = EACCES;
            break;
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS:
            errno = EEXIST;
            break;
        default:
            errno = EIO;
    }
}

// The running user's security id in its text form ("S-1-5-21-..."); empty when the system
// cannot tell.
std::wstring user_sid() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    wchar_t* text = nullptr;
    if (size && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text);
    ::CloseHandle(token);
    std::wstring sid = text ? text : L"";
    ::LocalFree(text);
    return sid;
}

}  // namespace

Fd open_for_reading(const std::string& path) {
    return open_wide(path, _O_RDONLY);
}

Fd open_for_writing(const std::string& path) {
    return open_wide(path, _O_WRONLY | _O_CREAT | _O_TRUNC);
}

Fd open_for_appending(const std::string& path) {
    return open_wide(path, _O_WRONLY | _O_CREAT | _O_APPEND);
}

Fd create_unique(std::string& path) {
    static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<size_t> pick(0, sizeof LETTERS - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (size_t i = path.size() - 6; i < path.size(); ++i) path[i] = LETTERS[pick(random)];
        Fd fd = open_wide(path, _O_WRONLY | _O_CREAT | _O_EXCL);
        if (fd.is_open() || errno != EEXIST) return fd;
    }
    return Fd();
}

bool sync(int fd) {
    return ::_commit(fd) == 0;
}

bool replace(const std::string& from, const std::string& to) {
    if (::MoveFileExW(wide::from_utf8(from).c_str(), wide::from_utf8(to).c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    set_errno_from(::GetLastError());
    return false;
}

bool remove(const std::string& path) {
    return ::_wunlink(wide::from_utf8(path).c_str()) == 0;
}

bool make_directory(const std::string& path) {
    return ::_wmkdir(wide::from_utf8(path).c_str()) == 0;
}

// A protected access list, nothing inherited from the Temp folder: full control for the running
// user and the system, for the folder and everything made in it.
bool make_private_directory(const std::string& path) {
    const std::wstring sid = user_sid();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const std::wstring sddl = L"D:P(A;OICI;FA;;;" + sid + L")(A;OICI;FA;;;SY)";
    if (sid.empty() || !::ConvertStringSecurityDescriptorToSecurityDescriptorW(
                           sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        set_errno_from(::GetLastError());
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const BOOL made = ::CreateDirectoryW(wide::from_utf8(path).c_str(), &attributes);
    const DWORD failure = ::GetLastError();
    ::LocalFree(descriptor);
    if (!made) set_errno_from(failure);
    return made;
}

bool may_write_in(const std::string& folder) {
    constexpr int WRITE = 2;
    return ::_waccess(wide::from_utf8(folder).c_str(), WRITE) == 0;
}

}  // namespace pelicote::files
