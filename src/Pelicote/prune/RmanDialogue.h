#pragma once

#include <cstddef>
#include <string>

#include "DBCredentials/Credentials.h"

namespace pelicote {

// The path of RMAN's transcript for source `db_sid`.
std::string rman_transcript_path(const std::string& db_sid);

// Runs the script at `script_path` in RMAN connected to source `source_num` of `credentials`
// and to the catalog, with RMAN's output from the catalog's answer on mirrored into the
// transcript (rman_transcript_path), which never holds a connection string. Returns once RMAN
// has been asked to exit and reaped, whatever the script printed: what it did is read from the
// transcript. Fails with "Invalid login information for target|catalog <sid>" for a refused
// login, and with the failure's own message when the Oracle home, RMAN's start or a wait for
// its prompt fails. A failure to close RMAN is only logged.
void run_rman_script(const Credentials& credentials, std::size_t source_num,
                     const std::string& script_path);

}  // namespace pelicote
