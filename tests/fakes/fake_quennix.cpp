// Stands in for the agent tool Quennix, for its two commands:
//   -tools -findOracleDBs -o <file> -vm <instance> -cn <client>
//   -getJobsBkpPieces ... -si <sid> ... -o <file> ...
// Run as: fake_quennix <config.json> <the real program's arguments...>
//
// Config (a JSON object):
//   "record": optional file; each run appends {"args": [...], "env": {...}, "cwd": "..."}.
//   "findOracleDBs": CASE for -findOracleDBs.
//   "getJobsBkpPieces": {"default": CASE, "by_sid": {"<value after -si>": CASE}} for
//                       -getJobsBkpPieces; by_sid wins over default.
// CASE (every member optional; a missing CASE behaves as {}):
//   "output":    text printed to standard output (default "INFO ...done\n").
//   "file":      text written to the path after "-o" (absent: no file is written).
//   "file_from": a file copied to the path after "-o" in place of "file": a listing of
//                millions of handles costs a copy rather than a JSON parse of its text.
//   "exit":      exit status (default 0).
//   "linger_ms": milliseconds to sleep after printing, before the file is written and the
//                fake exits (default 0). A caller that reads the file before the tool has
//                ended finds it missing.
//   "hold":      {"held": file, "release": file}: before printing, creates "held" and waits
//                until "release" exists, so that a test decides when the tool goes on.
//   "media_removed": the file in which the RMAN simulator records the pieces the media manager
//                removed (a JSON string a line): those handles are left out of the job rows
//                written, as the Nexhold lists only what it still holds.
// Arguments naming neither command: a message on standard error and status 98.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FakeIo.h"
#include "FakeRecord.h"

namespace {

using nlohmann::json;

bool has(const std::vector<std::string>& args, const std::string& word) {
    for (const auto& arg : args)
        if (arg == word) return true;
    return false;
}

std::string value_after(const std::vector<std::string>& args, const std::string& flag) {
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == flag) return args[i + 1];
    return {};
}

json member(const json& object, const std::string& key) {
    auto it = object.find(key);
    return it != object.end() && it->is_object() ? *it : json::object();
}

json listing_case(const json& config, const std::string& sid) {
    const json command = member(config, "getJobsBkpPieces");
    const json by_sid = member(command, "by_sid");
    return by_sid.contains(sid) ? member(by_sid, sid) : member(command, "default");
}

void hold(const json& chosen) {
    if (!chosen.contains("hold")) return;
    const json& files = chosen["hold"];
    fake::write_file(files.at("held").get<std::string>(), "");
    while (!std::filesystem::exists(files.at("release").get<std::string>()))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// ---- the listing file, as RFC 4180 CSV ----

// The rows of `text`; a lone LF or CR also ends a row.
std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false, any = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
                field += text[++i];
            else if (c == '"')
                quoted = false;
            else
                field += c;
        } else if (c == '"') {
            quoted = any = true;
        } else if (c == ',') {
            row.push_back(std::move(field));
            field.clear();
        } else if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            if (any || !row.empty() || !field.empty()) row.push_back(std::move(field));
            rows.push_back(std::move(row));
            row.clear();
            field.clear();
            any = false;
        } else {
            field += c;
            any = true;
        }
    }
    if (any || !row.empty() || !field.empty()) {
        row.push_back(std::move(field));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string csv_text(const std::vector<std::vector<std::string>>& rows) {
    std::string text;
    for (const auto& row : rows) {
        for (size_t i = 0; i < row.size(); ++i) {
            if (i) text += ',';
            if (row[i].find_first_of(",\"\r\n") == std::string::npos) {
                text += row[i];
                continue;
            }
            text += '"';
            for (char c : row[i]) text += c == '"' ? std::string("\"\"") : std::string(1, c);
            text += '"';
        }
        text += "\r\n";
    }
    return text;
}

// The listing less the pieces removed from the media: the database row and the two before it
// stay as they are.
std::string still_on_media(const std::string& listing, const std::string& removed_path) {
    std::set<std::string> removed;
    std::ifstream file(removed_path);
    for (std::string line; std::getline(file, line);)
        if (!line.empty()) removed.insert(json::parse(line).get<std::string>());
    // Nothing removed: the listing goes out byte for byte as given.
    if (removed.empty()) return listing;
    auto rows = csv_rows(listing);
    for (size_t r = 3; r < rows.size(); ++r) {
        if (rows[r].empty()) continue;
        std::vector<std::string> kept{rows[r].front()};
        for (size_t i = 1; i < rows[r].size(); ++i)
            if (!removed.count(rows[r][i])) kept.push_back(rows[r][i]);
        rows[r] = std::move(kept);
    }
    return csv_text(rows);
}

std::string listing_text(const json& chosen) {
    return chosen.contains("file_from") ? fake::read_file(fake::text_or(chosen, "file_from", ""))
                                        : fake::text_or(chosen, "file", "");
}

int play(const json& chosen, const std::vector<std::string>& args) {
    hold(chosen);
    fake::print(fake::text_or(chosen, "output", "INFO ...done\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(chosen.value("linger_ms", 0)));
    if (chosen.contains("media_removed") &&
        (chosen.contains("file_from") || chosen.contains("file"))) {
        fake::write_file(
            value_after(args, "-o"),
            still_on_media(listing_text(chosen), fake::text_or(chosen, "media_removed", "")));
    } else if (chosen.contains("file_from")) {
        std::error_code failed;
        std::filesystem::copy_file(fake::text_or(chosen, "file_from", ""), value_after(args, "-o"),
                                   std::filesystem::copy_options::overwrite_existing, failed);
        if (failed) {
            std::fprintf(stderr, "fake_quennix: %s\n", failed.message().c_str());
            return 99;
        }
    } else if (chosen.contains("file")) {
        fake::write_file(value_after(args, "-o"), fake::text_or(chosen, "file", ""));
    }
    return chosen.value("exit", 0);
}

}  // namespace

int main(int argc, char** argv) {
    const fake::Invocation invocation = fake::read_invocation(argc, argv);
    fake::record_run(invocation);
    const auto& args = invocation.args;
    if (has(args, "-findOracleDBs")) return play(member(invocation.config, "findOracleDBs"), args);
    if (has(args, "-getJobsBkpPieces"))
        return play(listing_case(invocation.config, value_after(args, "-si")), args);
    std::fprintf(stderr, "fake_quennix: no command it knows in its arguments\n");
    return 98;
}
