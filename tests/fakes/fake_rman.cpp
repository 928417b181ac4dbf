// A stand-in for Oracle's RMAN command line, for the ageing tests.
//
// Usage: fake_rman <config.json> [ignored...]
// Tests usually place it in <oracle_home>/bin as a script named "rman" whose first line is
// "#!<path of fake_rman> <config.json>", so that the kernel starts it with the config and the
// environment the caller gave, untouched by any shell.
//
// Config (every key optional):
//   "target":   {"expect": "<connect string>", "result": "connected" | "ORA-01017"}
//   "catalog":  the same for "connect catalog". "result" defaults to "connected"; with "expect"
//               set, any other connect string is refused with ORA-01017.
//   "script_copy":    file to which the text of every "@<path>" script is appended.
//   "script_error":   text printed (as is, plus a line end) after the deleted pieces while a
//                     script runs, e.g. "RMAN-00569: ==== ERROR MESSAGE STACK FOLLOWS ====".
//   "no_exit_banner": true: "exit;" ends the program without "Recovery Manager complete.".
//   "piece_delay_ms": milliseconds to spend on each piece before reporting it deleted, so that
//                     a long deletion can be interrupted (default 0).
//   "record":   file receiving JSON lines: first {"args": [...], "env": {...}, "cwd": "..."},
//               then {"line": "<text>"} for every line read. It holds passwords: keep it outside
//               folders that a test scans for them.
//
// Dialogue: prints a banner and "RMAN> ", then reads lines until "exit;" or the end of input.
//   connect target X  -> "connected to target database: FAKE (DBID=1234567890)" or the refusal
//   connect catalog X -> "connected to recovery catalog database" or the refusal
//   @path             -> per handle of the script's delete line "deleted backup piece" and
//                        "backup piece handle=H RECID=n STAMP=n", then "script_error" if set,
//                        then "RMAN> **end-of-file**"
//   exit;             -> "Recovery Manager complete." unless "no_exit_banner"; exit status 0
//   anything else     -> an RMAN-00558 parse error
#include <chrono>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "FakeIo.h"
#include "FakeRecord.h"

namespace {

using nlohmann::json;

json config;

void record_line(const std::string& line) {
    const std::string path = fake::text_or(config, "record", "");
    if (!path.empty()) std::ofstream(path, std::ios::app) << json{{"line", line}}.dump() << "\n";
}

void say(const std::string& text) {
    fake::print(text);
}

void prompt() {
    say("\nRMAN> ");
}

void connect(const std::string& which, const std::string& connect_string,
             const std::string& success) {
    json rule = config.value(which, json::object());
    bool refused = rule.value("result", "connected") == "ORA-01017" ||
                   (rule.contains("expect") && rule["expect"] != connect_string);
    if (refused) {
        say("\nRMAN-00571: ===========================================================\n"
            "ORA-01017: invalid username/password; logon denied\n");
    } else {
        say("\n" + success + "\n");
    }
    prompt();
}

// The handles of the script's delete line: its text between the first and the last double
// quote, split at every `", "`.
std::vector<std::string> deleted_handles(const std::string& script) {
    const std::string prefix = "delete backuppiece \"";
    size_t at = script.find(prefix);
    std::vector<std::string> handles;
    if (at == std::string::npos) return handles;
    size_t first = at + prefix.size();
    size_t last = script.rfind('"', script.find('\n', at));
    std::string body = script.substr(first, last - first);
    const std::string separator = "\", \"";
    for (size_t pos = 0;;) {
        size_t next = body.find(separator, pos);
        handles.push_back(body.substr(pos, next - pos));
        if (next == std::string::npos) break;
        pos = next + separator.size();
    }
    return handles;
}

void run_script(const std::string& path) {
    std::string script = fake::read_file(path);
    const std::string copy = fake::text_or(config, "script_copy", "");
    if (!copy.empty()) std::ofstream(copy, std::ios::app) << script;
    say("\nallocated channel: ORA_SBT_TAPE_1\nchannel ORA_SBT_TAPE_1: SID=42 device "
        "type=SBT_TAPE\n");
    int n = 0;
    const auto delay = std::chrono::milliseconds(config.value("piece_delay_ms", 0));
    for (const std::string& handle : deleted_handles(script)) {
        ++n;
        std::this_thread::sleep_for(delay);
        say("deleted backup piece\nbackup piece handle=" + handle + " RECID=" + std::to_string(n) +
            " STAMP=" + std::to_string(1066000000 + n) + "\n");
    }
    if (config.contains("script_error")) say(fake::text_or(config, "script_error", "") + "\n");
    say("\nRMAN> **end-of-file**\n");
    prompt();
}

// Handles one line; false once RMAN should end.
bool handle(const std::string& line) {
    if (line.rfind("connect target ", 0) == 0) {
        connect("target", line.substr(15), "connected to target database: FAKE (DBID=1234567890)");
    } else if (line.rfind("connect catalog ", 0) == 0) {
        connect("catalog", line.substr(16), "connected to recovery catalog database");
    } else if (line.rfind("@", 0) == 0) {
        run_script(line.substr(1));
    } else if (line == "exit;") {
        if (!config.value("no_exit_banner", false)) say("\n\nRecovery Manager complete.\n");
        return false;
    } else {
        say("\nRMAN-00558: error encountered while parsing input commands\n");
        prompt();
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const fake::Invocation invocation = fake::read_invocation(argc, argv);
    config = invocation.config;
    fake::record_run(invocation);
    say("\nRecovery Manager: Release 19.0.0.0.0 - Production\n");
    prompt();
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        record_line(line);
        if (!handle(line)) break;
    }
    return 0;
}
