#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace fake {

// The fake's configuration (argv[1], a JSON file) and the real program's arguments after it;
// on Windows, the configuration is <the program's own path without .exe>.json and every argument
// is the real program's. Exits with status 99 when the configuration is missing or not JSON.
struct Invocation {
    nlohmann::json config;
    std::vector<std::string> args;
    std::string config_path;
};
Invocation read_invocation(int argc, char** argv);

// When the configuration names a "record" file, appends one JSON line to it:
// {"args": [the real arguments], "env": {the whole environment}, "cwd": "the current folder"}.
void record_run(const Invocation& invocation);

// The text of config[key] when it is a string, else `fallback`.
std::string text_or(const nlohmann::json& config, const char* key, const std::string& fallback);

// Writes all of `text` to standard output at once.
void print(const std::string& text);

}  // namespace fake
