#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Pelicote/parameters/RunParameters.h"
#include "Pelicote/site/Settings.h"
#include "dialogue/Child.h"

namespace pelicote {

// Finds the installation of `arguments.instance`, takes the instance's run lock, opens the log,
// creates the working folder and the job-results folder. The log's first records are the run's
// start and then `warnings`, the ones the console showed before the log existed. Discovery
// failures and a lock file that is not the run's own throw Error (nothing logged). When another
// run holds the lock, prints and logs one refusal, closes the log and throws ExitRequest{1}; so
// does a job-results folder that cannot be created, with its message (JOB_RES_DIR is then
// empty again). The working folder is
// always new: a private folder "Pelicote_<stamp>", or "Pelicote_<stamp>_<n>" with the first n
// free.
void set_global_vars(const RunParameters& arguments, const std::vector<std::string>& warnings = {});

// The log's path once the installation is known ("<Log Directory>/Pelicote.log"), else "".
std::string log_file_path();

// Reads lines of the child's output until one contains `text`; returns it, line end included.
// Throws Error when the output ends first or a line read is not valid UTF-8.
std::string read_lines(dialogue::Child& child, std::string_view text);

// The value of a status line: the text after its last "=", whitespace trimmed from both ends
// (the whole line, trimmed, when it has no "=").
std::string status_value(std::string_view line);

// The first run of non-whitespace characters that directly follows `key` and exactly one
// whitespace character, anywhere in `content` ("(?<=KEY\s)\S+"); nothing when none fits.
std::optional<std::string> find_property(std::string_view content, std::string_view key);

}  // namespace pelicote
