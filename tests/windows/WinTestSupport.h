#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelicote::testing {

// Runs `program` with `arguments` (each quoted for the command line, so keep them free of
// double quotes) and returns its exit code; fails the test when it cannot start or takes over 60 s.
int run_program(const std::wstring& program, const std::vector<std::wstring>& arguments);

// Starts `program` with `arguments` and leaves it running on its own; false when it cannot
// start. For servers that end by themselves; keep their lives short, as wine hands a Linux
// program the suite's own output, which the test runner waits on until it closes.
bool start_program(const std::wstring& program, const std::vector<std::wstring>& arguments);

struct Captured {
    int code = -1;
    std::string output;  // standard output and error, together
};

// As run_program, with the program's output kept; a program given as a Linux path (such as the
// native build's fakes, which wine starts as Linux programs) works too.
Captured run_captured(const std::wstring& program, const std::vector<std::wstring>& arguments);

// Writes one text value (of `type`, REG_SZ or REG_EXPAND_SZ) into a key under
// HKEY_LOCAL_MACHINE (creating the key) with the registry's own tool, reg.exe; or only the key,
// when `name` is empty.
void reg_add(const std::string& key, const std::string& name = "", const std::string& data = "",
             const std::string& type = "REG_SZ");

// A TCP socket (a SOCKET) listening on 127.0.0.1 at a port the system chose, with Winsock
// started; the system completes connections to it, nobody accepts them unless the caller does.
// Throws std::runtime_error when it cannot listen.
struct LoopbackListener {
    std::uintptr_t socket;
    int port;
};
LoopbackListener listen_on_loopback();

// The Windows form of a Linux path, on wine's drive Z: ("/tmp/x" is "Z:\\tmp\\x").
std::string from_linux_path(const std::string& path);

// A fresh, empty folder under the system's temporary folder, or under `linux_parent` (a Linux
// path, for files that a Linux program must read too), removed with its content when the
// object goes. UTF-8 path.
class TempFolder {
  public:
    TempFolder();
    explicit TempFolder(const std::string& linux_parent);
    // The folder as a Linux program sees it; only for a folder under `linux_parent`.
    const std::string& linux_path() const { return linux_path_; }
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    std::string linux_path_;
};

}  // namespace pelicote::testing
