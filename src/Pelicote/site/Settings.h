#pragma once

#include <string>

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

}  // namespace pelicote
