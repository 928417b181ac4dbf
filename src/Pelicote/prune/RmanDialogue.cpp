#include "Pelicote/prune/RmanDialogue.h"

#include <fmt/format.h>

#include "Pelicote/site/Installation.h"
#include "dialogue/WaitLimits.h"
#include "util/Error.h"
#include "util/Paths.h"
#include "util/RunClock.h"
#include "util/System.h"
#include "util/Text.h"

namespace pelicote {

namespace {

// RMAN's own lines, each anchored at a line start: the echo of a script starts every line with
// "RMAN> " or "<n>> ", and a handle holds no line break, so no handle can imitate them.
const std::string SCRIPT_ECHO = "\nRMAN> run{";
const std::string END_OF_FILE = "\nRMAN> **end-of-file**";
const std::string ERROR_STACK = "\nRMAN-00569:";
const std::string QUESTION = "\nDo you really want to delete the above objects (enter YES or NO)?";
const std::string PROMPT = "\nRMAN> ";

// A connect is not echoed: what follows it is RMAN's answer only.
const std::string CONNECT_STACK = "RMAN-00569";

struct Spawned {
    OutFile transcript;
    dialogue::Child rman;
};

Spawned spawn_rman(const Credentials& credentials, std::size_t source_num) {
    const std::string& db_sid = credentials.source_sids.at(source_num);
    OutFile transcript = OutFile::create(rman_transcript_path(db_sid));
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
    return {std::move(transcript), std::move(rman)};
}

// RMAN's ORA- and RMAN- lines of `text`, less any that holds `secret` (a connect string).
std::vector<std::string> error_lines(std::string_view text, const std::string& secret) {
    std::vector<std::string> lines;
    for (const auto& line : text::split(text, "\n")) {
        const std::string_view trimmed = text::trim(line);
        if (!trimmed.starts_with("ORA-") && !trimmed.starts_with("RMAN-")) continue;
        if (!secret.empty() && trimmed.find(secret) != std::string_view::npos) continue;
        lines.emplace_back(trimmed);
    }
    return lines;
}

// The first ORA- error of `lines` (RMAN-04004 carries it on its own line), else RMAN's last line.
std::string first_ora_error(const std::vector<std::string>& lines) {
    for (const auto& line : lines)
        if (const auto at = line.find("ORA-"); at != std::string::npos) return line.substr(at);
    return lines.empty() ? "no ORA- line" : lines.back();
}

}  // namespace

std::string rman_transcript_path(const std::string& db_sid) {
    return paths::join(JOB_RES_DIR, "RMAN_" + db_sid + ".out");
}

RmanSession::RmanSession(const Credentials& credentials, std::size_t source_num) {
    const std::string& db_sid = credentials.source_sids.at(source_num);
    Spawned spawned = spawn_rman(credentials, source_num);
    transcript_ = std::move(spawned.transcript);
    rman_.emplace(std::move(spawned.rman));
    step_ = std::make_unique<interrupt::Step>(
        fmt::format("RMAN was deleting pieces for source {}; its transcript is {}", db_sid,
                    transcript_.path()));
    logger.debug(run_clock::stamped("Aging backup pieces"));
    rman_->expect("RMAN>");
    connect("connect target", credentials.sourcedb_strings.at(source_num), "target", db_sid);
    connect("connect catalog", credentials.catalogdb_string, "catalog", db_sid);
    // Only now, with both passwords sent, may RMAN's output reach the transcript.
    rman_->set_logfile(&transcript_);
}

// Sends one connect command. Any error fails at once, with RMAN's own error lines logged.
void RmanSession::connect(const std::string& command, const std::string& connection_string,
                          const std::string& database, const std::string& db_sid) {
    transcript_.write(command + "...\n");
    // sendline's failures never repeat the line, which carries the password.
    rman_->sendline(command + " " + connection_string);
    const std::string connected = database == "target" ? "connected to target database"
                                                       : "connected to recovery catalog database";
    if (rman_->expect(std::vector<std::string>{connected, CONNECT_STACK, "ORA-"}) == 0) return;
    // The rest of the stack, up to RMAN's prompt.
    std::string stack(rman_->after());
    rman_->set_inactivity_limit(dialogue::wait_limits::RMAN_ERROR_STACK);
    try {
        rman_->expect("RMAN>");
        stack += rman_->before();
    } catch (const dialogue::DialogueError&) {
        stack += rman_->pending_output();
    }
    rman_->terminate();
    const auto lines = error_lines(stack, connection_string);
    for (const auto& line : lines) logger.error(line);
    if (stack.find("ORA-01017") != std::string::npos)
        throw Error(fmt::format("Invalid login information for {} {}", database, db_sid));
    throw Error(fmt::format("RMAN could not connect to the {} database of source {}: {}", database,
                            db_sid, first_ora_error(lines)));
}

// Waits for one of `texts` and passes what was consumed on to `reader`.
std::size_t RmanSession::wait_for(const std::vector<std::string>& texts,
                                  RmanTranscriptReader& reader) {
    const std::size_t index = rman_->expect(texts);
    reader.feed(rman_->before());
    reader.feed(rman_->after());
    return index;
}

// After "ERROR MESSAGE STACK FOLLOWS" RMAN prints the stack and then its prompt: the stack must
// reach the transcript whole, for it says what went wrong. A stack that never ends within its
// own inactivity limit is given up on.
ScriptEnd RmanSession::finish_error_stack(RmanTranscriptReader& reader) {
    rman_->set_inactivity_limit(dialogue::wait_limits::RMAN_ERROR_STACK);
    wait_for({PROMPT}, reader);
    rman_->set_inactivity_limit(dialogue::wait_limits::RMAN);
    return ScriptEnd::failed;
}

ScriptEnd RmanSession::run_script(const std::string& script_path, RmanTranscriptReader& reader,
                                  std::string& detail) {
    try {
        rman_->sendline("@" + script_path);
        // The echo first: anything RMAN printed before it (a late "**end-of-file**" of an
        // earlier script) belongs to no wait of this script.
        if (wait_for({SCRIPT_ECHO, ERROR_STACK}, reader) == 1) return finish_error_stack(reader);
        bool asked = false;
        for (;;) {
            switch (wait_for({END_OF_FILE, ERROR_STACK, QUESTION}, reader)) {
                case 0:
                    return asked ? ScriptEnd::asked : ScriptEnd::completed;
                case 1:
                    finish_error_stack(reader);
                    return asked ? ScriptEnd::asked : ScriptEnd::failed;
                default:
                    logger.error("RMAN asked to confirm a deletion; it was answered NO");
                    rman_->sendline("NO");
                    asked = true;
            }
        }
    } catch (const interrupt::Interrupted&) {
        reader.feed(rman_->pending_output());
        throw;
    } catch (const std::exception& failure) {
        // RMAN ended or fell silent (the child is ended then), or the transcript failed: RMAN
        // must not go on deleting without a record.
        reader.feed(rman_->pending_output());
        rman_->set_logfile(nullptr);
        rman_->terminate();
        gone_ = true;
        detail = failure.what();
        return ScriptEnd::rman_gone;
    }
}

void RmanSession::close() {
    if (!gone_) {
        try {
            rman_->sendline("exit;");
            rman_->expect("Recovery Manager complete.");
            rman_->terminate();
            rman_->wait();
        } catch (const std::exception& failure) {
            logger.exception(failure);
        }
        logger.debug(run_clock::stamped("Successfully completed subprocess"));
    }
    rman_->set_logfile(nullptr);
    transcript_.close();
}

}  // namespace pelicote
