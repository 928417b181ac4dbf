#pragma once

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
// Throws Error when the output ends first.
std::string read_lines(dialogue::Child& child, std::string_view text);

}  // namespace pelicote
