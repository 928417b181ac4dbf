#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "DBCredentials/Credentials.h"
#include "Pelicote/prune/RmanTranscript.h"
#include "dialogue/Child.h"
#include "util/Interrupt.h"
#include "util/OutFile.h"

namespace pelicote {

// The path of RMAN's transcript for source `db_sid`.
std::string rman_transcript_path(const std::string& db_sid);

// How RMAN's run of one script ended.
enum class ScriptEnd {
    completed,  // RMAN reached the script's end
    failed,     // RMAN printed an error stack and stopped the script
    asked,      // RMAN asked for a confirmation, which was answered NO
    rman_gone,  // RMAN ended, stopped answering, or its transcript could not be written
};

// RMAN connected to one source and to the catalog, its output from the catalog's answer on
// mirrored into the transcript (rman_transcript_path), which never holds a connection string.
class RmanSession {
  public:
    // Creates the transcript, finds the Oracle home, starts RMAN and connects it. Fails with
    // "Invalid login information for target|catalog <sid>" when RMAN reports ORA-01017, with
    // "RMAN could not connect to the target|catalog database of source <sid>: <ORA- line>" for
    // any other error at a connect (RMAN's ORA- and RMAN- lines logged first, never the connect
    // string), and with the failure's own message when the Oracle home, RMAN's start or a wait
    // for its prompt fails.
    RmanSession(const Credentials& credentials, std::size_t source_num);
    RmanSession(const RmanSession&) = delete;
    RmanSession& operator=(const RmanSession&) = delete;

    // Runs the script at `script_path` ("@path") and waits for its end, feeding every byte
    // RMAN prints to `reader`; only RMAN's own lines (never its echo of the script) end the
    // wait. A confirmation question is answered NO at once. An interruption still passes
    // through, after what RMAN printed during its grace period has reached `reader`. `detail`
    // receives why RMAN is gone.
    ScriptEnd run_script(const std::string& script_path, RmanTranscriptReader& reader,
                         std::string& detail);

    // Asks RMAN to exit and reaps it. A failure here is only logged: what RMAN did is known.
    void close();

    const std::string& transcript_path() const { return transcript_.path(); }

  private:
    std::size_t wait_for(const std::vector<std::string>& texts, RmanTranscriptReader& reader);
    ScriptEnd finish_error_stack(RmanTranscriptReader& reader);
    void connect(const std::string& command, const std::string& connection_string,
                 const std::string& database, const std::string& db_sid);

    OutFile transcript_;
    std::optional<dialogue::Child> rman_;  // always set once constructed
    std::unique_ptr<interrupt::Step> step_;
    bool gone_ = false;
};

}  // namespace pelicote
