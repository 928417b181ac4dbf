#include "Pelicote/prune/RmanDialogue.h"

#include <fmt/format.h>

#include "Pelicote/site/Installation.h"
#include "dialogue/Child.h"
#include "dialogue/WaitLimits.h"
#include "util/Error.h"
#include "util/Interrupt.h"
#include "util/OutFile.h"
#include "util/Paths.h"
#include "util/RunClock.h"
#include "util/System.h"

namespace pelicote {

namespace {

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

// Runs the script to its end. After an "ERROR" RMAN prints its error stack and then its
// prompt: the stack must reach the transcript whole, for it says what went wrong. A stack that
// never ends within its own inactivity limit is given up on.
void run_script(dialogue::Child& rman, const std::string& script_path) {
    rman.sendline("@" + script_path);
    if (rman.expect(std::vector<std::string>{"ERROR", "end-of-file"}) != 0) return;
    rman.set_inactivity_limit(dialogue::wait_limits::RMAN_ERROR_STACK);
    try {
        rman.expect("RMAN>");
    } catch (const dialogue::DialogueError& failure) {
        logger.exception(failure);
    }
}

// Asks RMAN to exit and reaps it. A failure here is only logged: what RMAN did is in the
// transcript already.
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

}  // namespace

std::string rman_transcript_path(const std::string& db_sid) {
    return paths::join(JOB_RES_DIR, "RMAN_" + db_sid + ".out");
}

void run_rman_script(const Credentials& credentials, std::size_t source_num,
                     const std::string& script_path) {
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
    interrupt::Step step(fmt::format("RMAN was deleting pieces for source {}; its transcript is {}",
                                     db_sid, transcript.path()));
    logger.debug(run_clock::stamped("Aging backup pieces"));
    rman.expect("RMAN>");
    connect(rman, transcript, "connect target", credentials.sourcedb_strings.at(source_num),
            "Invalid login information for target " + db_sid);
    connect(rman, transcript, "connect catalog", credentials.catalogdb_string,
            "Invalid login information for catalog " + db_sid);
    // Only now, with both passwords sent, may RMAN's output reach the transcript.
    rman.set_logfile(&transcript);
    run_script(rman, script_path);
    close_rman(rman);
    logger.debug(run_clock::stamped("Successfully completed subprocess"));
    rman.set_logfile(nullptr);
    transcript.close();
}

}  // namespace pelicote
