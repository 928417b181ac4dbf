// What the tests of the run parameters share: parse_arguments() run on given words and input,
// and the prompts of prompt mode in their order.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "Pelicote/parameters/RunParameters.h"
#include "util/Error.h"

namespace pelicote::testing {

// What parse_arguments() printed and how it ended: status -1 when it returned.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
    ParsedArguments parsed;
};

inline Outcome parse(const std::vector<std::string>& argv, const std::string& input = {}) {
    std::istringstream in(input);
    std::ostringstream out, err;
    Outcome outcome;
    try {
        outcome.parsed = parse_arguments(argv, in, out, err);
    } catch (const ExitRequest& request) {
        outcome.status = request.status;
    }
    outcome.out = out.str();
    outcome.err = err.str();
    return outcome;
}

inline const std::vector<std::string> kPrompts = {
    "Path to Nexhold authentication token file ? ",
    "Oracle agent ? [J_ORACLE] ",
    "Dravelin instance ? [Instance001] ",
    "From date - MM/DD/YYYY HH:MM:SS ? ",
    "To date - MM/DD/YYYY HH:MM:SS ? ",
    "Catalog database connection string ? ",
    "How many source databases ? ",
    "Source database 1 instance name ? ",
    "Source database 1 connection string ? ",
    "Source database 2 instance name ? ",
    "Source database 2 connection string ? ",
};

inline std::string first_prompts(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += kPrompts.at(i);
    return text;
}

// The menu's lines, and the menu with its prompt.
inline const std::string kMenuLines =
    "Select one of the following options to continue\n"
    "\n"
    "1. Remove aged backups from Dravelin storage policy copies\n"
    "2. Generate CSV file of aged backup jobs and pieces\n"
    "0. Exit\n"
    "\n";
inline const std::string kChoicePrompt = "Enter your choice [0-2]: ";
inline const std::string kMenu = kMenuLines + kChoicePrompt;

}  // namespace pelicote::testing
