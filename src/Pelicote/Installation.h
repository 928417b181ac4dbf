#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Pelicote/RunParameters.h"
#include "dialogue/Child.h"
#include "util/Log.h"

namespace pelicote {

// Installation settings: the empty text until set_global_vars() sets them once.
extern std::string HOME_DIR;
extern std::string LOG_DIR;
extern std::string CORE_DIR;
extern std::string TEMP_DIR;
extern std::string QUENNIX;
extern std::string NH_HOST;
extern std::string NH_CLIENT;
extern std::string WORKING_DIRECTORY;
extern std::string JOB_RES_DIR;

// The run driver's log channel, "__main__".
extern const log::Logger logger;

// Finds the installation of `arguments.instance`, opens the log, creates the working folder
// and the job-results folder. Discovery failures throw Error; a job-results folder that cannot
// be created prints its message and throws ExitRequest{1}.
void set_global_vars(const RunParameters& arguments);

// Reads lines of the child's output until one contains `text`; returns it, line end included.
// Throws Error when the output ends first or a line read is not valid UTF-8.
std::string read_lines(dialogue::Child& child, std::string_view text);

// The value of a status line: the text after its last "=", whitespace trimmed from both ends
// (the whole line, trimmed, when it has no "=").
std::string status_value(std::string_view line);

// The first run of non-whitespace characters that directly follows `key` and exactly one
// whitespace character, anywhere in `content` ("(?<=KEY\s)\S+"); nothing when none fits.
std::optional<std::string> find_property(std::string_view content, std::string_view key);

#if defined(_WIN32)
// The data of the value `reg_entry` in the key `reg_path` under HKEY_LOCAL_MACHINE. Throws
// Error "Failed to obtain registry key {reg_entry} at {reg_path}". Not built on Unix.
std::string get_value(const std::string& reg_path, const std::string& reg_entry);
#endif

}  // namespace pelicote
