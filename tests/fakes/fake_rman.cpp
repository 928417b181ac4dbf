// A simulator of Oracle's RMAN command line, as strict as its reference for what Pelicote
// sends: it refuses what RMAN refuses, prints RMAN's own texts, and keeps RMAN's state (the
// repository and the persistent configuration) in the simulated site's database files.
//
// Usage: fake_rman <config.json> [ignored...]
// Tests usually place it in <oracle_home>/bin as a script named "rman" whose first line is
// "#!<path of fake_rman> <config.json>", so that the kernel starts it with the config and the
// environment the caller gave, untouched by any shell.
//
// Config:
//   "databases":  the folder of the stand-in client library's database files: "connect target
//                 u/p@host:port/NAME" (or "@NAME") logs on to NAME.db as SYSDBA, "connect
//                 catalog" to its file as an ordinary user, both checked against SIM_USERS.
//   "dbids":      {"NAME": dbid} for the target's banner.
//   "unknown_handle": what a DELETE or CHANGE naming a piece the repository has no record of
//                 does, which RMAN's reference leaves open: "fails_command" (the default: the
//                 command fails whole and does nothing) or "skipped" (a line for the handle;
//                 the other pieces are processed).
//   "media_refuses":  handles whose deletion the media manager refuses.
//   "not_on_media":   handles the media manager does not hold (every other one it holds).
//   "media_removed":  file shared with the agent tool's stand-in: each piece the media manager
//                     removes is appended as a JSON string on a line of its own, and a piece
//                     listed there is no longer on the media. The agent tool leaves it out of its
//                     listing, as the Nexhold would.
//   "confirmation":   whether DELETE without NOPROMPT asks "Do you really want to delete the above
//                     objects (enter YES or NO)?" when it runs from "@file" at the interactive
//                     prompt. The reference says a command file is not prompted for and the
//                     interactive prompt is, and leaves this mix open: "asks" or "silent" (the
//                     default). "always" asks even with NOPROMPT, which no reading allows: it
//                     stands for an RMAN that asks where it should not.
//   "connect_errors": {"target": "ORA-...", "catalog": "ORA-..."}: the error the connect
//                     command gets from that database, whatever the password.
//   "end_after":      {"deletions": N, "how": H}: RMAN ends right after its N-th deletion of
//                     the session: "killed" (SIGKILL), "exit0" or "exit1" (that status, output
//                     flushed), or "cut" (the N+1-th piece is removed from the media, its lines
//                     are cut off mid-line, and the program exits with status 0).
//   "script_copy":    file to which the text of every "@<path>" script is appended.
//   "no_exit_banner": true: "exit;" ends the program without "Recovery Manager complete.".
//   "delete_warning": a line printed after a DELETE that deleted what it could, as RMAN prints
//                     a warning that fails nothing (say, "RMAN-08591: WARNING: invalid archived
//                     log deletion policy").
//   "piece_delay_ms": milliseconds spent on each piece deleted, so that a deletion can be
//                     interrupted.
//   "record":   file receiving JSON lines: first {"args", "env", "cwd"}, then {"line": text}
//               for every line read. It holds passwords: keep it outside scanned folders.
#ifndef _WIN32
#include <unistd.h>

#include <csignal>
#endif

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FakeIo.h"
#include "FakeRecord.h"
#include "rman/RmanRepository.h"
#include "rman/RmanSyntax.h"

namespace {

using nlohmann::json;

const char* const STACK_HEAD =
    "RMAN-00571: ===========================================================\n"
    "RMAN-00569: =============== ERROR MESSAGE STACK FOLLOWS ===============\n"
    "RMAN-00571: ===========================================================\n";

json config;
std::unique_ptr<rman::Repository> repository;
std::string target_name;
bool catalog_connected = false;
std::map<std::string, std::string> maintenance_channels;  // name -> device type

void say(const std::string& text) {
    fake::print(text);
}

// A command's per-piece lines, written a chunk at a time as RMAN's own buffered output is; with
// a delay per piece, each line as soon as it is made, so that a test sees the deletions go by.
class PieceLines {
  public:
    explicit PieceLines(bool each_at_once) : each_at_once_(each_at_once) {}
    ~PieceLines() { flush(); }
    void add(const std::string& lines) {
        pending_ += lines;
        if (each_at_once_ || pending_.size() >= (64u << 10)) flush();
    }
    void flush() {
        if (!pending_.empty()) say(pending_);
        pending_.clear();
    }

  private:
    bool each_at_once_;
    std::string pending_;
};

void prompt() {
    say("\nRMAN> ");
}

std::string now() {
    char text[32];
    const std::time_t t = std::time(nullptr);
    std::strftime(text, sizeof text, "%m/%d/%Y %H:%M:%S", std::localtime(&t));
    return text;
}

bool listed(const char* key, const std::string& handle) {
    const json list = config.value(key, json::array());
    return std::find(list.begin(), list.end(), handle) != list.end();
}

// ---- the media ----

std::set<std::string> removed_from_media() {
    std::set<std::string> removed;
    std::ifstream file(fake::text_or(config, "media_removed", ""));
    for (std::string line; std::getline(file, line);)
        if (!line.empty()) removed.insert(json::parse(line).get<std::string>());
    return removed;
}

bool on_media(const std::string& handle, const std::set<std::string>& removed) {
    return !listed("not_on_media", handle) && !removed.count(handle);
}

// The media manager removes the piece; false when it refuses.
bool remove_from_media(const std::string& handle) {
    if (listed("media_refuses", handle)) return false;
    const std::string path = fake::text_or(config, "media_removed", "");
    if (!path.empty()) std::ofstream(path, std::ios::app) << json(handle).dump() << "\n";
    return true;
}

// ---- ending early ----

int deletions_so_far = 0;

// Ends the program as "end_after" says once its count of deletions is reached. `next` is the
// next deletion's lines, which "cut" prints half of.
void maybe_end(const std::string& next = {}) {
    const json end = config.value("end_after", json::object());
    if (end.empty() || deletions_so_far < end.value("deletions", 0)) return;
    const std::string how = end.value("how", "killed");
    if ((how == "cut") == next.empty()) return;
    if (how == "cut") say(next.substr(0, next.size() / 2));
#ifndef _WIN32
    if (how == "killed") ::kill(::getpid(), SIGKILL);
#endif
    std::_Exit(how == "killed" ? 137 : how == "exit1" ? 1 : 0);
}

// A command that failed: its error stack follows.
struct Failure {
    std::string stack;
};

[[noreturn]] void fail_command(const std::string& verb, const std::string& lines) {
    throw Failure{STACK_HEAD + ("RMAN-03002: failure of " + verb + " command at " + now() + "\n") +
                  lines};
}

// ---- connections ----

struct Login {
    std::string user, password, service;
};

Login parse_login(const std::string& text) {
    Login login;
    const auto at = text.rfind('@');
    const std::string user_part = text.substr(0, at);
    const std::string tail = at == std::string::npos ? "" : text.substr(at + 1);
    const auto slash = user_part.find('/');
    login.user = user_part.substr(0, slash);
    login.password = slash == std::string::npos ? "" : user_part.substr(slash + 1);
    if (login.password.size() >= 2 && login.password.front() == '"' && login.password.back() == '"')
        login.password = login.password.substr(1, login.password.size() - 2);
    login.service = tail.substr(tail.rfind('/') == std::string::npos ? 0 : tail.rfind('/') + 1);
    return login;
}

// RMAN-04005 for the target ("error from target database:" and the ORA- line below it),
// RMAN-04004 for the catalog (the ORA- text on the same line).
std::string refusal_stack(bool target, const std::string& ora) {
    return std::string(STACK_HEAD) +
           (target ? "RMAN-04005: error from target database: \n" + ora + "\n"
                   : "RMAN-04004: error from recovery catalog database: " + ora + "\n");
}

// The database file of `login`, or the refusal's stack.
std::string log_on(const Login& login, bool target, std::string& refusal) {
    const std::string path = fake::text_or(config, "databases", ".") + "/" + login.service + ".db";
    const std::string forced = fake::text_or(config.value("connect_errors", json::object()),
                                             target ? "target" : "catalog", "");
    if (!forced.empty()) {
        refusal = refusal_stack(target, forced);
    } else if (!std::ifstream(path)) {
        refusal = refusal_stack(target,
                                "ORA-12514: TNS:listener does not currently know of service "
                                "requested in connect descriptor");
    } else if (!rman::may_log_on(path, login.user, login.password, target)) {
        refusal = refusal_stack(target, "ORA-01017: invalid username/password; logon denied");
    }
    return path;
}

void connect_target(const std::string& text) {
    const Login login = parse_login(text);
    std::string refusal;
    const std::string path = log_on(login, true, refusal);
    if (!refusal.empty()) return say("\n" + refusal);
    target_name = login.service;
    repository = std::make_unique<rman::Repository>(path);
    const json dbids = config.value("dbids", json::object());
    say("\nconnected to target database: " + target_name +
        " (DBID=" + std::to_string(dbids.value(target_name, 0LL)) + ")\n");
}

void connect_catalog(const std::string& text) {
    const Login login = parse_login(text);
    std::string refusal;
    const std::string path = log_on(login, false, refusal);
    if (!refusal.empty()) return say("\n" + refusal);
    if (repository) repository->attach_catalog(path);
    catalog_connected = true;
    say("\nconnected to recovery catalog database\n");
}

// ---- maintenance ----

std::string device(const std::string& type) {
    std::string upper;
    for (char c : type) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper == "SBT" ? "SBT_TAPE" : upper;
}

// The channel that serves SBT pieces: one allocated in the RUN block; at the prompt a
// maintenance channel or a configured one. Manual and configured channels are never mixed.
std::string sbt_channel(const std::map<std::string, std::string>& channels, bool in_run) {
    const auto& manual = in_run ? channels : maintenance_channels;
    for (const auto& [name, type] : manual)
        if (type == "SBT_TAPE") return name;
    if (!manual.empty() || in_run) return {};
    for (const auto& [name, value] : repository->configuration())
        if (name.find("device type 'sbt") != std::string::npos) return "ORA_SBT_TAPE_1";
    return {};
}

// The pieces named by `command`, each once; a handle the repository does not know is handled
// as "unknown_handle" says. The reference gives no text for it: the message number and its
// words are the simulator's own, and no test may rely on them.
std::vector<rman::Piece> named_pieces(const rman::Command& command) {
    std::vector<rman::Piece> pieces;
    std::set<std::string> seen;
    std::vector<std::string> unknown;
    // One read transaction for all the lookups, not one per piece.
    repository->begin();
    for (const auto& handle : rman::piece_names(command)) {
        if (!seen.insert(handle).second) continue;
        if (auto piece = repository->find(handle))
            pieces.push_back(*piece);
        else
            unknown.push_back(handle);
    }
    repository->commit();
    const bool skipped = fake::text_or(config, "unknown_handle", "fails_command") == "skipped";
    std::string lines;
    for (const auto& handle : unknown)
        lines += "RMAN-06160: no backup piece found in the repository for handle " + handle + "\n";
    if (!unknown.empty() && !skipped) fail_command(command.verb(), lines);
    say(lines);
    return pieces;
}

std::string piece_record(const rman::Piece& p) {
    return "backup piece handle=" + p.handle + " RECID=" + std::to_string(p.recid) +
           " STAMP=" + std::to_string(p.stamp) + "\n";
}

void change(const rman::Command& command, const std::map<std::string, std::string>& channels,
            bool in_run) {
    const bool available = rman::has_word(command, "available");
    // Only CHANGE ... AVAILABLE needs a channel: it checks the media.
    if (available && sbt_channel(channels, in_run).empty())
        fail_command("change",
                     "RMAN-06091: no channel allocated for maintenance (of an "
                     "appropriate type)\n");
    const auto pieces = named_pieces(command);
    const char* word = available ? "available" : "unavailable";
    repository->begin();
    PieceLines lines(false);
    for (const auto& p : pieces) {
        repository->set_status(p.handle, available ? 'A' : 'U');
        lines.add(std::string("changed backup piece ") + word + "\n" + piece_record(p));
    }
    repository->commit();
    lines.flush();
    say("Changed " + std::to_string(pieces.size()) + " objects to " +
        (available ? "AVAILABLE" : "UNAVAILABLE") + " status\n");
}

std::string mismatch_warning(const std::vector<std::string>& handles) {
    std::string text = "RMAN-06207: WARNING: " + std::to_string(handles.size()) +
                       " objects could not be deleted for SBT_TAPE channel(s) due\n"
                       "RMAN-06208:          to mismatched status.  Use CROSSCHECK command to "
                       "fix status\n"
                       "RMAN-06210: List of Mismatched objects\n"
                       "RMAN-06211: ==========================\n"
                       "RMAN-06212:   Object Type   Filename/Handle\n"
                       "RMAN-06213: --------------- "
                       "---------------------------------------------------\n";
    for (const auto& h : handles) text += "RMAN-06214: Backup Piece    " + h + "\n";
    return text;
}

std::string refusal_lines(const std::string& channel, const std::string& handle) {
    return "RMAN-03009: failure of delete command on " + channel + " channel at " + now() +
           "\nORA-19509: failed to delete sequential file, handle=\"" + handle +
           "\", parms=\"\"\nORA-27027: sbtremove2 returned error\n"
           "ORA-19511: non RMAN, but media manager or vendor specific failure, error text:\n"
           "   the media manager refused to delete the piece\n";
}

void record_line(const std::string& line);

// Asks the confirmation question as "confirmation" says; false unless the answer is YES.
bool confirmed(const rman::Command& command, const std::vector<rman::Piece>& pieces) {
    const std::string setting = fake::text_or(config, "confirmation", "silent");
    const bool noprompt = rman::has_word(command, "noprompt");
    if (setting != "always" && (noprompt || setting != "asks")) return true;
    std::string list =
        "\nList of Backup Pieces\nBP Key  BS Key  Pc# Cp# Status      Device Type Piece Name\n"
        "------- ------- --- --- ----------- ----------- ----------\n";
    for (const auto& p : pieces)
        list += std::to_string(p.recid) + "       " + std::to_string(p.recid) +
                "       1   1   AVAILABLE   SBT_TAPE    " + p.handle + "\n";
    say(list + "\nDo you really want to delete the above objects (enter YES or NO)? ");
    std::string answer;
    std::getline(std::cin, answer);
    if (!answer.empty() && answer.back() == '\r') answer.pop_back();
    record_line(answer);
    return answer == "YES";
}

// DELETE as the reference's table "Behavior of DELETE Command Without the FORCE Option" says,
// for pieces on SBT media:
//   AVAILABLE, not found on the media: not deleted, listed as mismatched;
//   AVAILABLE, found: deleted from the media, then the record; a media refusal fails it;
//   EXPIRED, not found: the record removed;
//   EXPIRED, found: not deleted and the status not updated, listed as mismatched;
//   UNAVAILABLE: the record removed and the object deleted if it exists; all I/O errors are
//   ignored, so a refusal still prints "deleted backup piece" and leaves the piece on the media.
// FORCE removes every record and ignores what the media manager says.
void delete_pieces(const rman::Command& command, const std::map<std::string, std::string>& channels,
                   bool in_run) {
    const std::string channel = sbt_channel(channels, in_run);
    if (channel.empty())
        fail_command("delete",
                     "RMAN-06091: no channel allocated for maintenance (of an "
                     "appropriate type)\n");
    const bool force = rman::has_word(command, "force");
    const auto pieces = named_pieces(command);
    say("using channel " + channel + "\n");
    if (!confirmed(command, pieces)) return;
    const auto delay = std::chrono::milliseconds(config.value("piece_delay_ms", 0));
    const std::set<std::string> removed = removed_from_media();
    std::vector<std::string> mismatched;
    std::string failures;
    size_t deleted = 0;
    const bool ends_early = !config.value("end_after", json::object()).empty();
    PieceLines lines(delay.count() > 0 || ends_early);
    repository->begin();
    for (const auto& p : pieces) {
        const bool found = on_media(p.handle, removed);
        if (!force && ((p.status == 'A' && !found) || (p.status == 'X' && found))) {
            mismatched.push_back(p.handle);
            continue;
        }
        const bool refused = found && !remove_from_media(p.handle);
        if (refused && !force && p.status == 'A') {
            failures += refusal_lines(channel, p.handle);
            continue;
        }
        std::this_thread::sleep_for(delay);
        const std::string line = "deleted backup piece\n" + piece_record(p);
        maybe_end(line);
        repository->remove(p.handle);
        ++deleted;
        ++deletions_so_far;
        lines.add(line);
        if (ends_early) {
            // What was deleted must stay deleted when the program ends next.
            repository->commit();
            maybe_end();
            repository->begin();
        }
    }
    repository->commit();
    lines.flush();
    say("Deleted " + std::to_string(deleted) + " objects\n\n");
    if (const std::string warning = fake::text_or(config, "delete_warning", ""); !warning.empty())
        say(warning + "\n");
    if (!mismatched.empty()) say(mismatch_warning(mismatched));
    if (!failures.empty()) throw Failure{STACK_HEAD + failures};
}

void configure(const rman::Command& command) {
    const std::string text = command.text();
    const auto cut = std::min(text.find(" parms"), text.find(" clear"));
    const std::string name = text.substr(0, cut);
    if (rman::has_word(command, "clear")) {
        repository->clear(name);
        say("RMAN configuration parameters are successfully reset to default value\n");
        return;
    }
    repository->configure(name, text);
    say("new RMAN configuration parameters:\n" + text + ";\n" +
        "new RMAN configuration parameters are successfully stored\n");
}

// Runs one command; `channels` are the RUN block's.
void run_command(const rman::Command& c, std::map<std::string, std::string>& channels,
                 bool in_run) {
    const std::string verb = c.verb();
    if (!repository && verb != "exit")
        fail_command(verb, "RMAN-06171: not connected to target database\n");
    if (verb == "allocate") {
        const std::string name = in_run ? c.tokens[2].text : "ORA_MAINT_SBT_TAPE_1";
        const std::string type = device(c.tokens[in_run ? 5 : 6].text);
        (in_run ? channels : maintenance_channels)[name] = type;
        say("allocated channel: " + name + "\nchannel " + name + ": SID=42 device type=" + type +
            "\n");
    } else if (verb == "release") {
        auto& from = in_run ? channels : maintenance_channels;
        const std::string name = in_run ? c.tokens[2].text : "";
        if (in_run ? !from.erase(name) : from.empty())
            fail_command("release", "RMAN-06010: error while looking up channel " + name + "\n");
        if (!in_run) from.clear();
        say("released channel: " + (in_run ? name : "ORA_MAINT_SBT_TAPE_1") + "\n");
    } else if (verb == "delete") {
        delete_pieces(c, channels, in_run);
    } else if (verb == "change") {
        change(c, channels, in_run);
    } else if (verb == "configure") {
        configure(c);
    } else {
        say("fake_rman: '" + verb + "' is not simulated\n");
        throw Failure{STACK_HEAD + std::string("RMAN-00558: not simulated\n")};
    }
}

// Runs one statement; a failed command ends a RUN block.
void run_statement(const rman::Statement& s) {
    std::map<std::string, std::string> channels;
    for (const auto& c : s.commands) {
        say("\n");
        run_command(c, channels, s.run);
    }
    for (const auto& [name, type] : channels) say("released channel: " + name + "\n");
}

std::string syntax_stack(const rman::SyntaxError& e, const std::string& file) {
    return std::string(STACK_HEAD) +
           "RMAN-00558: error encountered while parsing input commands\n"
           "RMAN-01009: syntax error: found \"" +
           e.found + "\": expecting one of: \"" + e.expecting + "\"\nRMAN-01007: at line " +
           std::to_string(e.line) + " column " + std::to_string(e.column) + " file: " + file + "\n";
}

// "@path": echoes each statement as RMAN does and runs it; the first error ends the file.
void run_script(const std::string& path) {
    const std::string script = fake::read_file(path);
    const std::string copy = fake::text_or(config, "script_copy", "");
    if (!copy.empty()) std::ofstream(copy, std::ios::app) << script;
    rman::Parser parser(script);
    try {
        while (auto statement = parser.next()) {
            int n = 1;
            for (const auto& line : parser.lines(statement->first_line, statement->last_line))
                say((n++ == 1 ? "\nRMAN> " : std::to_string(n - 1) + "> ") + line + "\n");
            run_statement(*statement);
        }
    } catch (const rman::SyntaxError& e) {
        say("\n" + syntax_stack(e, path));
        return prompt();
    } catch (const Failure& failure) {
        say("\n" + failure.stack);
        return prompt();
    }
    say("\nRMAN> **end-of-file**\n");
    prompt();
}

// A command typed at the prompt.
void run_typed(const std::string& line) {
    try {
        rman::Parser parser(line);
        while (auto statement = parser.next()) run_statement(*statement);
    } catch (const rman::SyntaxError& e) {
        say("\n" + syntax_stack(e, "standard input"));
    } catch (const Failure& failure) {
        say("\n" + failure.stack);
    }
    prompt();
}

void record_line(const std::string& line) {
    const std::string path = fake::text_or(config, "record", "");
    if (!path.empty()) std::ofstream(path, std::ios::app) << json{{"line", line}}.dump() << "\n";
}

// Handles one line; false once RMAN should end.
bool handle(const std::string& line) {
    if (line.rfind("connect target ", 0) == 0) {
        connect_target(line.substr(15));
        prompt();
    } else if (line.rfind("connect catalog ", 0) == 0) {
        connect_catalog(line.substr(16));
        prompt();
    } else if (line.rfind("@", 0) == 0) {
        run_script(line.substr(1));
    } else if (line == "exit;" || line == "exit") {
        if (!config.value("no_exit_banner", false)) say("\n\nRecovery Manager complete.\n");
        return false;
    } else {
        run_typed(line);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const fake::Invocation invocation = fake::read_invocation(argc, argv);
    config = invocation.config;
    fake::record_run(invocation);
    say("\nRecovery Manager: Release 19.0.0.0.0 - Production on " + now() +
        "\nVersion 19.3.0.0.0\n\nCopyright (c) 1982, 2019, Oracle and/or its affiliates.  All "
        "rights reserved.\n");
    prompt();
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        record_line(line);
        if (!handle(line)) break;
    }
    return 0;
}
