#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace fake {

// The fake's configuration (argv[1], a JSON file) and the real program's arguments after it.
// Exits with status 99 when argv[1] is missing or not JSON.
struct Invocation {
    nlohmann::json config;
    std::vector<std::string> args;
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
