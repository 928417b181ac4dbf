#include "FakeRecord.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "FakeIo.h"

extern char** environ;

namespace fake {

namespace {

void write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            std::perror("fake: write");
            std::exit(99);
        }
        done += static_cast<size_t>(n);
    }
}

nlohmann::json environment() {
    nlohmann::json env = nlohmann::json::object();
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        const size_t equals = text.find('=');
        env[text.substr(0, equals)] = equals == std::string::npos ? "" : text.substr(equals + 1);
    }
    return env;
}

}  // namespace

Invocation read_invocation(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <config.json> <arguments...>\n", argv[0]);
        std::exit(99);
    }
    Invocation invocation;
    invocation.config = nlohmann::json::parse(read_file(argv[1]), nullptr, false);
    if (invocation.config.is_discarded() || !invocation.config.is_object()) {
        std::fprintf(stderr, "fake: %s is not a JSON object\n", argv[1]);
        std::exit(99);
    }
    invocation.args.assign(argv + 2, argv + argc);
    return invocation;
}

void record_run(const Invocation& invocation) {
    const std::string path = text_or(invocation.config, "record", "");
    if (path.empty()) return;
    char cwd[PATH_MAX] = {};
    if (!::getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
    nlohmann::json line = {{"args", invocation.args}, {"env", environment()}, {"cwd", cwd}};
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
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
