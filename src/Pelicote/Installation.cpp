#include "Pelicote/Installation.h"

namespace pelicote {

std::string HOME_DIR;
std::string LOG_DIR;
std::string CORE_DIR;
std::string TEMP_DIR;
std::string QUENNIX;
std::string NH_HOST;
std::string NH_CLIENT;
std::string WORKING_DIRECTORY;
std::string JOB_RES_DIR;

const log::Logger logger("__main__");

}  // namespace pelicote
