#include "Ageing.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "Installation.h"
#include "dialogue/Child.h"
#include "dialogue/WaitLimits.h"
#include "util/Csv.h"
#include "util/Error.h"
#include "util/Interrupt.h"
#include "util/OutFile.h"
#include "util/Paths.h"
#include "util/StringSet.h"
#include "util/System.h"
#include "util/Text.h"
#include "util/TimeStamp.h"

namespace pelicote {

namespace {

constexpr platform::Os OS = platform::CURRENT;

const char* const NO_DIFFERENCE = "No difference found between Dravelin and Oracle backups";
const char* const DELETE_FAILED = "Something went wrong with deleting backup pieces";

std::string channel_line(platform::Os os, std::string_view home_dir, std::string_view instance,
                         std::string_view authfile) {
    std::string sbt_param_string;
    if (os != platform::Os::Windows)
        sbt_param_string =
            "SBT_LIBRARY=" + paths::join(home_dir, platform::media_library(os)) + ",";
    return fmt::format(
        "configure channel device type 'sbt_tape' PARMS=\"{}ENV=(DvInstanceName={},"
        "DvJcmdTokenFile={})\";",
        sbt_param_string, instance, authfile);
}

// RMAN has no escape inside a quoted name: a double quote would end the name early and let the
// rest of a handle from the listing read as more names or commands, so such a handle is refused.
void check_quotable(std::string_view handle) {
    if (handle.find_first_of("\"\r\n") != std::string_view::npos)
        throw Error(
            fmt::format("The backup piece handle {:?} cannot be named in an RMAN script: "
                        "it holds a double quote or a line break",
                        handle));
}

std::string delete_line(const std::vector<std::string_view>& aged) {
    std::string line = "delete backuppiece ";
    for (size_t i = 0; i < aged.size(); ++i) {
        check_quotable(aged[i]);
        if (i) line += ", ";
        line.append("\"").append(aged[i]).append("\"");
    }
    return line + ";";
}

// Each job with at least one candidate: its id, then its candidates.
std::vector<std::vector<std::string_view>> candidate_rows(const JobMap& candidates) {
    std::vector<std::vector<std::string_view>> rows;
    for (const auto& [job_id, handles] : candidates) {
        if (handles.empty()) continue;
        std::vector<std::string_view>& row = rows.emplace_back();
        row.reserve(handles.size() + 1);
        row.push_back(job_id);
        row.insert(row.end(), handles.begin(), handles.end());
    }
    return rows;
}

// Moves the aged handles that `available` holds from their rows to `aged.withheld`, and drops
// the rows left without a handle.
void withhold_available(AgedPieces& aged, const TextList& available) {
    if (available.empty()) return;
    const StringSet set(available.views());
    for (auto& row : aged.rows) {
        auto kept = row.begin() + 1;
        for (auto it = kept; it != row.end(); ++it) {
            if (set.contains(*it))
                aged.withheld.push_back(*it);
            else
                *kept++ = *it;
        }
        row.erase(kept, row.end());
    }
    std::erase_if(aged.rows, [](const auto& row) { return row.size() < 2; });
}

// A handle as a log record may show it: one with a control character is quoted and escaped, so
// that it cannot break the record into lines of its own.
std::string printable(std::string_view handle) {
    const bool plain = std::none_of(handle.begin(), handle.end(),
                                    [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    return plain ? std::string(handle) : fmt::format("{:?}", handle);
}

std::string withheld_warning(const std::vector<std::string_view>& withheld) {
    std::string named;
    for (size_t i = 0; i < withheld.size() && i < 5; ++i)
        named += (i ? ", " : "") + printable(withheld[i]);
    return fmt::format("Withheld {} {} that RMAN still lists as available: {}", withheld.size(),
                       withheld.size() == 1 ? "piece" : "pieces", named);
}

// ---- prune mode ----

void write_script(const std::string& path, const std::vector<std::string_view>& aged,
                  const std::string& instance, const std::string& authfile) {
    logger.debug("Writing RMAN script to " + path);
    log::log_failure(logger, "Something went wrong when trying to write RMAN script", [&] {
        const auto lines = rman_script_lines(OS, HOME_DIR, instance, authfile, aged);
        // RMAN must never run half a script: it appears only whole.
        WholeFile script = WholeFile::create(path);
        for (const std::string& line : lines) {
            script.out().write(line);
            script.out().write("\n");
        }
        script.commit();
    });
}

// Sends one connect command; a refused login ends RMAN and fails with `refusal`.
void connect(dialogue::Child& rman, OutFile& transcript, std::string_view command,
             const std::string& connection_string, const std::string& refusal) {
    transcript.write(std::string(command) + "...\n");
    // sendline's failures never repeat the line, which carries the password.
    rman.sendline(fmt::format("{} {}", command, connection_string));
    if (rman.expect(std::vector<std::string>{"connected", "ORA-01017"}) == 1) {
        rman.terminate();
        throw Error(refusal);
    }
}

// What RMAN reported about a script error.
struct ScriptError {
    std::string before;              // printed ahead of "ERROR"
    std::vector<std::string> stack;  // the RMAN- and ORA- lines after it
};

// The RMAN- and ORA- lines of `text`, which hold what went wrong.
std::vector<std::string> error_lines(std::string_view text) {
    std::vector<std::string> lines;
    for (const std::string& line : text::split(text, "\n")) {
        std::string_view trimmed = text::trim(line);
        if (trimmed.starts_with("RMAN-") || trimmed.starts_with("ORA-"))
            lines.emplace_back(trimmed);
    }
    return lines;
}

// The error stack that follows "ERROR", up to RMAN's next prompt. A stack that never ends
// within its own inactivity limit is given up on, and RMAN with it: the source fails either way.
std::vector<std::string> read_error_stack(dialogue::Child& rman) {
    rman.set_inactivity_limit(dialogue::wait_limits::RMAN_ERROR_STACK);
    try {
        rman.expect("RMAN>");
        return error_lines(rman.before());
    } catch (const dialogue::DialogueError& failure) {
        logger.exception(failure);
        return {};
    }
}

// Runs the script; returns what RMAN reported if it printed "ERROR" before the end of the
// script.
std::optional<ScriptError> run_script(dialogue::Child& rman, const std::string& script_path) {
    rman.sendline("@" + script_path);
    if (rman.expect(std::vector<std::string>{"ERROR", "end-of-file"}) != 0) return std::nullopt;
    ScriptError error{std::string(rman.before()), {}};
    error.stack = read_error_stack(rman);
    return error;
}

// Asks RMAN to exit and reaps it. A failure here is only logged: the pieces are already gone.
void close_rman(dialogue::Child& rman) {
    try {
        rman.sendline("exit;");
        rman.expect("Recovery Manager complete.");
        rman.terminate();
        rman.wait();
    } catch (const std::exception& failure) {
        logger.exception(failure);
    }
}

std::string transcript_path(const std::string& db_sid) {
    return paths::join(JOB_RES_DIR, "RMAN_" + db_sid + ".out");
}

void run_rman(const Credentials& credentials, size_t source_num, const std::string& script_path) {
    const std::string& db_sid = credentials.source_sids.at(source_num);
    OutFile transcript = OutFile::create(transcript_path(db_sid));
    logger.debug("Setting oraenv");
    const std::string oracle_home = get_ora_env(QUENNIX, db_sid, NH_CLIENT, credentials.instance,
                                                credentials.working_dir, JOB_RES_DIR);
    dialogue::SpawnOptions options;
    const auto path = sys::environment_variable("PATH");
    if (!path) throw Error("The program's environment has no PATH");
    options.env = oracle_environment(oracle_home, db_sid, *path);
    options.inactivity_limit = dialogue::wait_limits::RMAN;
    transcript.write("RMAN\n");
    dialogue::Child rman = dialogue::Child::spawn({"rman"}, options);
    interrupt::Step step(fmt::format("RMAN was deleting pieces for source {}; its transcript is {}",
                                     db_sid, transcript.path()));
    logger.debug("Aging backup pieces");
    rman.expect("RMAN>");
    connect(rman, transcript, "connect target", credentials.sourcedb_strings.at(source_num),
            "Invalid login information for target " + db_sid);
    connect(rman, transcript, "connect catalog", credentials.catalogdb_string,
            "Invalid login information for catalog " + db_sid);
    // Only now, with both passwords sent, may RMAN's output reach the transcript.
    rman.set_logfile(&transcript);
    std::optional<ScriptError> error = run_script(rman, script_path);
    close_rman(rman);
    if (error) {
        logger.error(DELETE_FAILED);
        logger.error("Precursor to error: " + error->before);
        for (const std::string& line : error->stack) logger.error(line);
        throw Error(std::string(DELETE_FAILED) + ". Check logs for more details.");
    }
    logger.debug("Successfully completed subprocess");
    rman.set_logfile(nullptr);
    transcript.close();
}

// Returns the path of RMAN's transcript, or nothing when no piece was aged.
std::string prune_aged(const std::vector<std::string_view>& aged, const Credentials& credentials,
                       size_t source_num, const std::string& authfile) {
    if (aged.empty()) {
        logger.debug("No backups found to be aged");
        return {};
    }
    const std::string script_path =
        paths::normalize(paths::join(WORKING_DIRECTORY, "DeleteBackupPieces.rman"));
    write_script(script_path, aged, credentials.instance, authfile);
    log::log_failure(logger, "Something went wrong with setting oraenv or RMAN",
                     [&] { run_rman(credentials, source_num, script_path); });
    return transcript_path(credentials.source_sids.at(source_num));
}

// ---- report mode ----

// A report cut short (a full disk, an interruption) would still parse as a valid CSV: it
// appears under its name only whole.
void write_report(const std::string& path, const std::vector<std::vector<std::string_view>>& rows) {
    logger.debug("Writing difference to file " + path);
    interrupt::Step step("writing the report " + path);
    WholeFile file = WholeFile::create(path);
    csv::Writer writer(file.out());
    writer.write_row({"JobID", "PieceList"});
    for (const auto& row : rows) writer.write_row(row);
    writer.flush();
    file.commit();
    logger.debug("Successfully wrote to file");
}

// Returns the report's path, or nothing when no piece was aged.
std::string report_aged(const std::vector<std::vector<std::string_view>>& rows,
                        const std::string& db_sid,
                        const std::optional<std::string>& output_directory) {
    const std::string path = paths::normalize(paths::join(
        output_directory.value_or(""), "Pelicote_" + db_sid + "_" + time_stamp() + ".csv"));
    return log::log_failure(logger, "Could not write to file " + path, [&]() -> std::string {
        if (rows.empty()) {
            logger.debug(NO_DIFFERENCE);
            std::cout << NO_DIFFERENCE << std::endl;
            return {};
        }
        write_report(path, rows);
        return path;
    });
}

}  // namespace

std::vector<std::string> rman_script_lines(platform::Os os, std::string_view home_dir,
                                           std::string_view instance, std::string_view authfile,
                                           const std::vector<std::string_view>& aged) {
    // Built line by line: a list initializer would copy the delete line, which can be megabytes.
    std::vector<std::string> lines;
    lines.reserve(5);
    lines.emplace_back("run{");
    lines.push_back(channel_line(os, home_dir, instance, authfile));
    lines.push_back(delete_line(aged));
    lines.emplace_back("configure channel device type 'sbt_tape' clear;");
    lines.emplace_back("}");
    return lines;
}

std::vector<std::string_view> AgedPieces::handles() const {
    std::vector<std::string_view> all;
    all.reserve(count());
    for (const auto& row : rows) all.insert(all.end(), row.begin() + 1, row.end());
    return all;
}

std::size_t AgedPieces::count() const {
    std::size_t n = 0;
    for (const auto& row : rows) n += row.size() - 1;
    return n;
}

AgedPieces find_aged_pieces(const JobMap& candidates, const StillAvailable& still_available) {
    AgedPieces aged{candidate_rows(candidates), {}};
    if (!aged.rows.empty()) withhold_available(aged, still_available());
    return aged;
}

std::string summary_line(const std::string& sid, const AgeingSummary& summary, bool prune) {
    auto counted = [](std::size_t n, const char* noun) {
        return fmt::format("{} {}{}", n, noun, n == 1 ? "" : "s");
    };
    std::string line = fmt::format("Source {}: ", sid);
    if (summary.pieces == 0) {
        line += "no aged pieces";
    } else {
        line += counted(summary.pieces, "aged piece") + " in " + counted(summary.jobs, "job");
        line += prune ? fmt::format(" deleted through RMAN (transcript {})", summary.file)
                      : fmt::format(" written to {}", summary.file);
    }
    if (summary.withheld > 0)
        line += fmt::format("; {} withheld as still available", summary.withheld);
    return line;
}

AgeingSummary age_backup_pieces(const JobMap& candidates, const StillAvailable& still_available,
                                const Credentials& credentials, size_t source_num, bool prune,
                                const std::optional<std::string>& output_directory,
                                const std::string& authfile) {
    logger.debug("Gathering list of aged Oracle backup pieces");
    const AgedPieces aged = find_aged_pieces(candidates, still_available);
    if (!aged.withheld.empty()) logger.warning(withheld_warning(aged.withheld));
    AgeingSummary summary{aged.count(), aged.rows.size(), aged.withheld.size(), {}};
    summary.file =
        prune ? prune_aged(aged.handles(), credentials, source_num, authfile)
              : report_aged(aged.rows, credentials.source_sids.at(source_num), output_directory);
    return summary;
}

}  // namespace pelicote
