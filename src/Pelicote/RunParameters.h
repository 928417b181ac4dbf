#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/DateTime.h"

namespace pelicote {

// The run's choices, made once by parse_arguments() and only read afterwards. `prune` and
// `outputdirectory` are set (arguments-file mode) or unset (prompt mode) together.
struct RunParameters {
    std::optional<std::string> argfile;
    std::string authtoken;
    std::string agent;
    std::string instance;
    std::optional<bool> prune;
    std::optional<std::string> outputdirectory;  // set to nothing when prune is true
    DateTime fromdate;
    DateTime todate;
};

struct ParsedArguments {
    RunParameters arguments;
    std::vector<std::string> connections;     // catalog first
    std::vector<std::string> instance_names;  // parallel; entry 0 empty
};

// Reads the command line, then the arguments file or the prompts. Prints a failure's message
// (standard output, or usage and error on standard error) and throws ExitRequest with the
// status: 0 after help, 1 for a parameter failure, 2 for a command-line error.
ParsedArguments parse_arguments(const std::vector<std::string>& argv, std::istream& in,
                                std::ostream& out, std::ostream& err);

// The prune-or-report menu: (true, nothing) to prune, (false, folder as typed) to report.
// "0" throws ExitRequest{0}; input that ends at the menu throws Error.
std::pair<bool, std::optional<std::string>> get_pruning_option(std::istream& in, std::ostream& out);

}  // namespace pelicote
