#include "Pelicote/parameters/CommandLine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "ParameterTesting.h"
#include "TestSupport.h"

namespace pelicote {
namespace {

using testing::Outcome;
using testing::parse;

const std::string kHelp =
    "usage: Pelicote [-h] [-f ARGFILE] [--version]\n"
    "\n"
    "optional arguments:\n"
    "  -h, --help            show this help message and exit\n"
    "  -f ARGFILE, --argfile ARGFILE\n"
    "                        Arguments file path ('key = value' format)\n"
    "  --version             show the program's version and exit\n"
    "\n"
    "For each source database, compares the backup pieces that the Nexhold holds with\n"
    "those that the RMAN recovery catalog lists as available, over a date range. The\n"
    "pieces the catalog no longer lists are aged: they are deleted through RMAN\n"
    "(prune = true, or menu choice 1) or listed in a CSV report (prune = false, or\n"
    "menu choice 2). A report is the way to preview a prune. Without -f the run's\n"
    "parameters are asked for at prompts.\n"
    "\n"
    "exit statuses:\n"
    "  0    every source completed (also after -h, --version and \"0. Exit\")\n"
    "  1    run parameters, folders, authorization or another error, or another run\n"
    "       is working on the same instance\n"
    "  2    command-line error\n"
    "  3    at least one source failed (also when \"0. Exit\" came after it)\n"
    "  4    the log could not be written; no deletion was started from then on\n"
    "  130  interrupted by SIGINT\n"
    "  143  ended by SIGTERM or SIGHUP\n"
    "\n"
    "The arguments file's keys, the files a run writes (its summary for monitoring\n"
    "among them), the environment and examples are in the manual page pelicote(1):\n"
    "man pelicote\n";

std::string describe(const CommandLine& line) {
    if (line.error) return "error: " + *line.error;
    if (line.help) return "help";
    if (line.version) return "version";
    return line.argfile ? "argfile '" + *line.argfile + "'" : "no argfile";
}

TEST(CommandLine, ReadsOptionsLikeItsHelpSays) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, "no argfile"},
        {{"-f", "a.ini"}, "argfile 'a.ini'"},
        {{"-fa.ini"}, "argfile 'a.ini'"},
        {{"-f=a.ini"}, "argfile 'a.ini'"},
        {{"--argfile=a=b"}, "argfile 'a=b'"},
        {{"--arg", "a.ini"}, "argfile 'a.ini'"},
        {{"--a=a.ini"}, "argfile 'a.ini'"},
        {{"-f", ""}, "argfile ''"},
        {{"-f="}, "argfile ''"},
        {{"-f", "one", "--argfile", "two"}, "argfile 'two'"},
        {{"-f", "-5"}, "argfile '-5'"},
        {{"-f", "-"}, "argfile '-'"},
        {{"-f", "-a b"}, "argfile '-a b'"},
        {{"--h"}, "help"},
        {{"-hf", "a.ini"}, "help"},
        {{"-x", "-h"}, "help"},
        {{"-f", "a.ini", "-h", "extra"}, "help"},
        {{"--version"}, "version"},
        {{"--vers"}, "version"},
        {{"-f", "a.ini", "--version", "-h"}, "version"},
        {{"-h", "--version"}, "help"},
        {{"-f"}, "error: argument -f/--argfile: expected one argument"},
        {{"-f", "-x"}, "error: argument -f/--argfile: expected one argument"},
        {{"--argfile", "-h"}, "error: argument -f/--argfile: expected one argument"},
        {{"-f", "--", "a.ini"}, "error: argument -f/--argfile: expected one argument"},
        {{"-hf"}, "error: argument -f/--argfile: expected one argument"},
        {{"-x", "-f"}, "error: argument -f/--argfile: expected one argument"},
        {{"a.ini", "-q", "--bogus=1"}, "error: unrecognized arguments: a.ini -q --bogus=1"},
        {{"-f", "a.ini", "--", "-f", "b"}, "error: unrecognized arguments: -- -f b"},
        {{"--argfilex"}, "error: unrecognized arguments: --argfilex"},
        {{"-h", "--=x"}, "error: ambiguous option: --=x could match --help, --argfile, --version"},
        {{"--version=1"}, "error: argument --version: ignored explicit argument '1'"},
        {{"-f", "--version"}, "error: argument -f/--argfile: expected one argument"},
        {{"-hz"}, "error: argument -h/--help: ignored explicit argument 'z'"},
        {{"--help=it's"}, "error: argument -h/--help: ignored explicit argument \"it's\""},
        {{"-h="}, "error: argument -h/--help: ignored explicit argument ''"},
    };
    for (const auto& [words, expected] : cases) {
        SCOPED_TRACE(::testing::PrintToString(words));
        EXPECT_EQ(describe(parse_command_line(words)), expected);
    }
}

TEST(CommandLine, HelpAndErrorsGoToTheirStreamsWithTheirStatus) {
    Outcome help = parse({"/opt/dravelin/bin/Pelicote", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, kHelp);
    EXPECT_EQ(help.err, "");

    Outcome bad = parse({"/opt/dravelin/bin/Pelicote", "-q"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err,
              "usage: Pelicote [-h] [-f ARGFILE] [--version]\nPelicote: error: unrecognized "
              "arguments: -q\n");
}

// ---- the real program ------------------------------------------------------------------------

std::string binary_name() {
    return std::filesystem::path(PELICOTE_BINARY).filename().string();
}

TEST(CommandLineProgram, HelpVersionAndErrors) {
    auto help = testing::run_program({PELICOTE_BINARY, "-h"});
    EXPECT_EQ(help.status, 0);
    std::string expected_help = kHelp;
    expected_help.replace(expected_help.find("Pelicote"), 8, binary_name());
    EXPECT_EQ(help.out, expected_help);
    EXPECT_EQ(help.err, "");

    auto version = testing::run_program({PELICOTE_BINARY, "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(
        std::regex_match(version.out, std::regex(binary_name() + " [0-9]+\\.[0-9]+\\.[0-9]+\n")))
        << version.out;
    EXPECT_EQ(version.err, "");

    auto bad = testing::run_program({PELICOTE_BINARY, "--bogus"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, error_text(binary_name(), "unrecognized arguments: --bogus"));
}

}  // namespace
}  // namespace pelicote
