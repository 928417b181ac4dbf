#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelicote {

// What the command line asks for: help, the version, an error, or a run with or without an
// arguments file.
struct CommandLine {
    bool help = false;
    bool version = false;
    std::optional<std::string> error;    // the text after "error: "
    std::optional<std::string> argfile;  // the last -f/--argfile value
};

// Reads the words after the program name. Accepts -f/--argfile with its value as the next
// word, joined ("-fPATH", "-f=PATH", "--argfile=PATH") or after an unambiguous abbreviation
// of the long name ("--arg PATH"), -h/--help (also chained, as in "-hf PATH") and --version
// (or an abbreviation). Words are taken left to right; the first help or version wins unless
// a word before it, or the word that holds it, is in error. A word that looks like an option ("-x",
// but not "-", "-5" or a word with a blank) is no value for -f. Words after "--" are never options.
CommandLine parse_command_line(const std::vector<std::string>& words);

// The last path component of argv[0], the name the help and error texts show.
std::string program_name(const std::vector<std::string>& argv);

// "usage: <program> [-h] [-f ARGFILE] [--version]" and a line end.
std::string usage_text(std::string_view program);

// The usage line, the options with their help, a description and the exit statuses, each line
// ending in a line end. --version is left out of the usage line.
std::string help_text(std::string_view program);

// "<program> <version>" and a line end.
std::string version_text(std::string_view program);

// The usage line and "<program>: error: <message>", each ending in a line end.
std::string error_text(std::string_view program, std::string_view message);

}  // namespace pelicote
