#include "FakeRecord.h"

#include <fcntl.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <vector>

#include "FakeIo.h"

#ifdef _WIN32
// clang-format off
#include <io.h>
#include <windows.h>
#include <shellapi.h>  // after windows.h, which it needs
// clang-format on
#else
#include <unistd.h>
extern char** environ;
#endif

namespace fake {

namespace {

#ifdef _WIN32
// A Windows program gets its arguments and environment in UTF-16; the fakes keep UTF-8.
std::string utf8(const wchar_t* text, int length = -1) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, length, narrow.data(), size, nullptr, nullptr);
    if (length < 0 && !narrow.empty()) narrow.pop_back();  // the ending null
    return narrow;
}

std::vector<std::string> environment_entries() {
    std::vector<std::string> entries;
    wchar_t* block = ::GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1)
        if (entry[0] != L'=') entries.push_back(utf8(entry));  // "=C:=C:\\..." drive entries
    ::FreeEnvironmentStringsW(block);
    return entries;
}

std::string current_folder() {
    wchar_t folder[MAX_PATH] = {};
    return ::GetCurrentDirectoryW(MAX_PATH, folder) ? utf8(folder) : "";
}

int open_appending(const std::string& path) {
    return ::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY, 0644);
}

// On Windows a fake is installed as the real program's name, with its configuration beside it
// as <name>.json, since Windows starts no script that could pass it on; every argument is the
// real program's.
Invocation invocation_of(int, char**) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    Invocation invocation;
    for (int i = 1; i < count; ++i) invocation.args.push_back(utf8(wide[i]));
    ::LocalFree(wide);
    wchar_t program[MAX_PATH] = {};
    std::string config =
        utf8(program, static_cast<int>(::GetModuleFileNameW(nullptr, program, MAX_PATH)));
    config = config.substr(0, config.rfind('.')) + ".json";
    invocation.config_path = config;
    return invocation;
}
#else
std::vector<std::string> environment_entries() {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) entries.emplace_back(*entry);
    return entries;
}

std::string current_folder() {
    char cwd[PATH_MAX] = {};
    return ::getcwd(cwd, sizeof cwd) ? cwd : "";
}

int open_appending(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

Invocation invocation_of(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <config.json> <arguments...>\n", argv[0]);
        std::exit(99);
    }
    Invocation invocation;
    invocation.config_path = argv[1];
    invocation.args.assign(argv + 2, argv + argc);
    return invocation;
}
#endif

void write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const auto n = ::write(fd, text.data() + done, static_cast<unsigned>(text.size() - done));
        if (n <= 0) {
            std::perror("fake: write");
            std::exit(99);
        }
        done += static_cast<size_t>(n);
    }
}

nlohmann::json environment() {
    nlohmann::json env = nlohmann::json::object();
    for (const std::string& text : environment_entries()) {
        const size_t equals = text.find('=');
        env[text.substr(0, equals)] = equals == std::string::npos ? "" : text.substr(equals + 1);
    }
    return env;
}

}  // namespace

Invocation read_invocation(int argc, char** argv) {
    Invocation invocation = invocation_of(argc, argv);
    invocation.config = nlohmann::json::parse(read_file(invocation.config_path), nullptr, false);
    if (invocation.config.is_discarded() || !invocation.config.is_object()) {
        std::fprintf(stderr, "fake: %s is not a JSON object\n", invocation.config_path.c_str());
        std::exit(99);
    }
    return invocation;
}

void record_run(const Invocation& invocation) {
    const std::string path = text_or(invocation.config, "record", "");
    if (path.empty()) return;
    nlohmann::json line = {
        {"args", invocation.args}, {"env", environment()}, {"cwd", current_folder()}};
    int fd = open_appending(path);
    if (fd < 0) {
        std::perror(path.c_str());
        std::exit(99);
    }
    // One write per line, so that runs recording at once never interleave within a line.
    write_all(fd, line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    ::close(fd);
}

std::string text_or(const nlohmann::json& config, const char* key, const std::string& fallback) {
    auto it = config.find(key);
    return it != config.end() && it->is_string() ? it->get<std::string>() : fallback;
}

void print(const std::string& text) {
    write_all(1, text);
}

}  // namespace fake
