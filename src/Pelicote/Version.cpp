#include "Pelicote/Version.h"

namespace pelicote {

// Set by the build from the project's version.
std::string_view program_version() {
    return PELICOTE_VERSION;
}

}  // namespace pelicote
