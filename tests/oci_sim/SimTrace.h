#pragma once

// The call trace: when PELICOTE_SIM_ORACLE_TRACE names a file, each traced call appends one line
// to it. Carriage returns, line feeds and backslashes in the line's text are written as \r, \n
// and \\, so that one call stays one line.

#include <string_view>

namespace ocisim {

void trace(std::string_view line);

}  // namespace ocisim
