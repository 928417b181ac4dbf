#include "util/RunLock.h"

#include <windows.h>

#include <cstdlib>
#include <string>

#include "util/Error.h"
#include "util/System.h"
#include "util/WideText.h"

namespace pelicote {

namespace {

// The lock covers a range far past the id written at the start, so that another process can
// still read the id while we hold the lock.
constexpr DWORD LOCKED_OFFSET = 0x10000000;

long holder_pid(HANDLE file) {
    char text[32] = {};
    DWORD read = 0;
    OVERLAPPED at{};
    if (!::ReadFile(file, text, sizeof text - 1, &read, &at)) return 0;
    return std::strtol(text, nullptr, 10);
}

void write_pid(HANDLE file, const std::string& path) {
    const std::string pid = std::to_string(sys::process_id()) + "\n";
    DWORD written = 0;
    OVERLAPPED at{};
    if (!::WriteFile(file, pid.data(), static_cast<DWORD>(pid.size()), &written, &at) ||
        ::SetFilePointer(file, static_cast<LONG>(pid.size()), nullptr, FILE_BEGIN) ==
            INVALID_SET_FILE_POINTER ||
        !::SetEndOfFile(file))
        wide::throw_windows_error("Could not write to", path);
}

// A link planted at the lock's path is opened as itself, never followed, and refused, as is
// a file that another name shares: our write must not land in a file of someone else's choosing.
void check_own_file(HANDLE file, const std::string& path) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info)) {
        const DWORD failure = ::GetLastError();
        ::CloseHandle(file);
        throw Error("Could not examine " + path + ": " + wide::system_message(failure));
    }
    const char* why = nullptr;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        why = "it is a symbolic link or junction";
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        why = "it is not a regular file";
    else if (info.nNumberOfLinks != 1)
        why = "it has more than one name (a hard link)";
    if (!why) return;
    ::CloseHandle(file);
    throw Error("Refusing the lock file " + path + ": " + why);
}

}  // namespace

std::optional<long> lock_for_process(const std::string& path) {
    // Without FILE_SHARE_DELETE: a lock file that could be deleted while held would let the
    // next run create a new one and lock that.
    HANDLE file = ::CreateFileW(wide::from_utf8(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) wide::throw_windows_error("Could not open", path);
    check_own_file(file, path);
    OVERLAPPED range{};
    range.Offset = LOCKED_OFFSET;
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)) {
        const DWORD failure = ::GetLastError();
        const long holder = holder_pid(file);
        ::CloseHandle(file);
        if (failure == ERROR_LOCK_VIOLATION || failure == ERROR_IO_PENDING) return holder;
        throw Error("Could not lock " + path + ": " + wide::system_message(failure));
    }
    write_pid(file, path);
    // Never closed: the handle is the lock, and the system drops it when the process ends.
    return std::nullopt;
}

}  // namespace pelicote
