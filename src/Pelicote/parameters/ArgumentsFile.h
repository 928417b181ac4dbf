#pragma once

#include <string>

#include "Pelicote/parameters/RunParameters.h"

namespace pelicote {

// Arguments-file mode: reads the file at `path` and fills `parsed` (all fields of the record
// but `argfile`, the connection list and the instance-name list). Throws ParameterFailure
// with the message of the first step that fails. Once the file is read and has its [Options],
// and before any step can fail, sets `parsed.warnings`: one for each option there that no step
// reads.
void read_arguments_file(const std::string& path, ParsedArguments& parsed);

}  // namespace pelicote
