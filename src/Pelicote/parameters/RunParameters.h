#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/DateTime.h"
#include "util/Error.h"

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
    // One line each, such as an option that no step reads: printed when read, and logged once
    // the log is open.
    std::vector<std::string> warnings;
};

// A failure of the run parameters. Its message is the line the user is shown first; its
// reason the line after it, which names the place (the file, section and option, or the
// prompt) and what was wrong there. The log does not exist yet: the console is their record.
class ParameterFailure : public Error {
  public:
    ParameterFailure(const std::string& message, std::string reason)
        : Error(message), reason_(std::move(reason)) {}
    const std::string& reason() const { return reason_; }

  private:
    std::string reason_;
};

// Reads the command line alone (argv[0] is the program): a record whose only field set is
// `argfile`. For help or the version, writes its text to `out` and throws ExitRequest{0}; for
// an error, writes usage and error to `err` and throws ExitRequest{2}.
RunParameters get_arguments(const std::vector<std::string>& argv, std::ostream& out,
                            std::ostream& err);

// Reads the command line, then the arguments file or the prompts. Prints the warnings on
// standard output as soon as they are known, and a failure's message and reason there (or
// usage and error on standard error), and throws ExitRequest with the status: 0 after help or
// the version, 1 for a parameter failure, 2 for a command-line error.
ParsedArguments parse_arguments(const std::vector<std::string>& argv, std::istream& in,
                                std::ostream& out, std::ostream& err);

// The second half of parse_arguments: the arguments file that `command_line` names, or the
// prompts when it names none.
ParsedArguments read_run_parameters(RunParameters command_line, std::istream& in,
                                    std::ostream& out);

// The connection prompts of prompt mode: the connection list (catalog first) and the
// parallel instance-name list. Throws ParameterFailure when the source count is no whole
// number or the input ends.
std::pair<std::vector<std::string>, std::vector<std::string>> get_conn_strings(std::istream& in,
                                                                               std::ostream& out);

// The prune-or-report menu: (true, nothing) to prune, (false, folder as typed) to report.
// "0" throws ExitRequest{0}; input that ends at the menu throws Error.
std::pair<bool, std::optional<std::string>> get_pruning_option(std::istream& in, std::ostream& out);

}  // namespace pelicote
