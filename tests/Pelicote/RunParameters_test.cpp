#include "Pelicote/RunParameters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "Pelicote/CommandLine.h"
#include "TestSupport.h"
#include "dialogue/Child.h"

namespace pelicote {
namespace {

using testing::TempDir;
using testing::write_text;

const std::string kHelp =
    "usage: Pelicote [-h] [-f ARGFILE]\n"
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
    "  3    the run reached \"Script complete\" but at least one source failed\n"
    "  130  interrupted by SIGINT\n"
    "  143  ended by SIGTERM or SIGHUP\n";

const std::string kCouldNotRead = "Could not read from arguments file";
const std::string kPruning = "Could not parse pruning option or output path";
const std::string kDates =
    "Dates missing or improperly formatted. Enter dates as MM/DD/YYYY HH:MM:SS";
const std::string kParseInput = "Could not parse input. Check logs for more details.";
const std::string kDatePrompt = "Incorrect input format. Enter date as MM/DD/YYYY HH:MM:SS";

// What parse_arguments() printed and how it ended: status -1 when it returned.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
    ParsedArguments parsed;
};

Outcome parse(const std::vector<std::string>& argv, const std::string& input = {}) {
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

// ---- command line ----------------------------------------------------------------------------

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
              "usage: Pelicote [-h] [-f ARGFILE]\nPelicote: error: unrecognized arguments: -q\n");
}

// ---- arguments-file mode ---------------------------------------------------------------------

class ArgumentsFileTest : public ::testing::Test {
  protected:
    ArgumentsFileTest() { write_text(token_, "token\n"); }

    // [Options] from the base below with `changes` applied (an empty-named change drops the
    // option), then `sources` as the rest of the file.
    std::string options_text(
        const std::map<std::string, std::string>& changes,
        const std::string& sources = "[Sources]\nORCL1 = sys@db1\norcl2 = sys@h:1521/db2\n") {
        std::vector<std::pair<std::string, std::string>> options = {
            {"authtoken", token_},
            {"prune", "true"},
            {"fromdate", "01/01/2020 00:00:00"},
            {"todate", "12/31/2020 23:59:59"},
            {"catalog", "rman/pw@cat"}};
        for (const auto& [name, value] : changes) {
            auto found = std::find_if(options.begin(), options.end(),
                                      [&](const auto& o) { return o.first == name; });
            if (found == options.end()) {
                options.emplace_back(name, value);
            } else {
                found->second = value;
            }
        }
        std::string text = "[Options]\n";
        for (const auto& [name, value] : options)
            if (value != kDrop) text += name + " = " + value + "\n";
        return text + sources;
    }

    Outcome parse_file(const std::string& content) {
        write_text(argfile_, content);
        return parse({"Pelicote", "-f", argfile_});
    }

    static constexpr const char* kDrop = "<dropped>";
    TempDir dir_;
    const std::string token_ = dir_.file("token");
    const std::string argfile_ = dir_.file("args.ini");
};

TEST_F(ArgumentsFileTest, ReadsEveryParameter) {
    Outcome outcome = parse_file(options_text({}));
    ASSERT_EQ(outcome.status, -1) << outcome.out;
    EXPECT_EQ(outcome.out, "");
    const RunParameters& arguments = outcome.parsed.arguments;
    EXPECT_EQ(arguments.argfile, argfile_);
    EXPECT_EQ(arguments.authtoken, token_);
    EXPECT_EQ(arguments.agent, "J_ORACLE");
    EXPECT_EQ(arguments.instance, "Instance001");
    EXPECT_EQ(arguments.prune, true);
    EXPECT_EQ(arguments.outputdirectory, std::nullopt);
    EXPECT_EQ(arguments.fromdate, (DateTime{2020, 1, 1, 0, 0, 0}));
    EXPECT_EQ(arguments.todate, (DateTime{2020, 12, 31, 23, 59, 59}));
    EXPECT_EQ(outcome.parsed.connections,
              (std::vector<std::string>{"rman/pw@cat", "sys@db1", "sys@h:1521/db2"}));
    EXPECT_EQ(outcome.parsed.instance_names, (std::vector<std::string>{"", "orcl1", "orcl2"}));
}

TEST_F(ArgumentsFileTest, NormalizesAcceptedValues) {
    const std::string cwd = std::filesystem::current_path().string();
    const std::string relative_token = std::filesystem::relative(token_).string();
    struct Case {
        std::map<std::string, std::string> changes;
        std::string field;
        std::string expected;
    };
    const Case cases[] = {
        {{{"agent", "j_Oracle_Rac"}}, "agent", "J_ORACLE_RAC"},
        {{{"instance", "INSTANCE002"}}, "instance", "Instance002"},
        {{{"prune", "TRUE"}, {"outputdirectory", "/ignored"}}, "outputdirectory", "nothing"},
        {{{"prune", "False"}, {"outputdirectory", "\"\""}}, "outputdirectory", cwd},
        {{{"prune", "false"}, {"outputdirectory", "rel//./x/../y/"}},
         "outputdirectory",
         cwd + "/rel/y"},
        {{{"prune", "false"}, {"outputdirectory", "/no/such/dir"}},
         "outputdirectory",
         "/no/such/dir"},
        {{{"fromdate", "1/5/2020   7:03:09"}}, "fromdate", "2020-01-05 07:03:09"},
        {{{"fromdate", "12/31/2021 00:00:00"}}, "fromdate", "2021-12-31 00:00:00"},  // after todate
        {{{"catalog", "a;b"}}, "catalog", "a;b"},
        {{{"catalog", "a ;b"}}, "catalog", "a"},
        {{{"authtoken", relative_token}}, "authtoken", relative_token},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field + " " + c.expected);
        Outcome outcome = parse_file(options_text(c.changes));
        ASSERT_EQ(outcome.status, -1) << outcome.out;
        const RunParameters& a = outcome.parsed.arguments;
        std::map<std::string, std::string> fields = {
            {"agent", a.agent},
            {"instance", a.instance},
            {"outputdirectory", a.outputdirectory.value_or("nothing")},
            {"fromdate", format_date_time(a.fromdate, "%Y-%m-%d %H:%M:%S")},
            {"catalog", outcome.parsed.connections.at(0)},
            {"authtoken", a.authtoken}};
        EXPECT_EQ(fields.at(c.field), c.expected);
    }
}

TEST_F(ArgumentsFileTest, DefaultSectionFeedsOptionsAndSources) {
    Outcome outcome =
        parse_file(options_text({}, "[DEFAULT]\nAgent = j_oracle_rac\n[Sources]\nsrc = s@db\n"));
    ASSERT_EQ(outcome.status, -1) << outcome.out;
    EXPECT_EQ(outcome.parsed.arguments.agent, "J_ORACLE_RAC");
    EXPECT_EQ(outcome.parsed.connections,
              (std::vector<std::string>{"rman/pw@cat", "s@db", "j_oracle_rac"}));
    EXPECT_EQ(outcome.parsed.instance_names, (std::vector<std::string>{"", "src", "agent"}));
}

TEST_F(ArgumentsFileTest, EmptySourcesSectionGivesTheCatalogAlone) {
    Outcome outcome = parse_file(options_text({}, "[Sources]\n"));
    ASSERT_EQ(outcome.status, -1) << outcome.out;
    EXPECT_EQ(outcome.parsed.connections, std::vector<std::string>{"rman/pw@cat"});
    EXPECT_EQ(outcome.parsed.instance_names, std::vector<std::string>{""});
}

TEST_F(ArgumentsFileTest, EachFailurePrintsItsMessageAndEndsWithStatusOne) {
    const std::string valid = options_text({});
    struct Case {
        std::string content;
        std::string expected;
    };
    const Case cases[] = {
        {"", "[Options] section is missing"},
        {"[options]\nauthtoken = x\n", "[Options] section is missing"},
        {"\xEF\xBB\xBF" + valid, kCouldNotRead},
        {"  " + valid, kCouldNotRead},
        {valid + "bad line\n", kCouldNotRead},
        {valid + "x = \xFF\n", kCouldNotRead},
        {options_text({{"authtoken", kDrop}}), kCouldNotRead},
        {options_text({{"authtoken", "%(nope)s"}}), kCouldNotRead},
        {options_text({{"authtoken", "/no/such/token"}}),
         "Auth token file not found at /no/such/token"},
        {options_text({{"authtoken", dir_.path()}}), "Auth token file not found at " + dir_.path()},
        {options_text({{"agent", ""}}), "Invalid agent option. Choose J_ORACLE or J_ORACLE_RAC"},
        {options_text({{"agent", "oracle"}, {"fromdate", "x"}}),
         "Invalid agent option. Choose J_ORACLE or J_ORACLE_RAC"},
        {options_text({{"agent", "%(x)s"}}), kCouldNotRead},
        {options_text({{"instance", ""}}), "Invalid input. Enter format 'Instance***'"},
        {options_text({{"instance", "inst1"}}), "Invalid input. Enter format 'Instance***'"},
        {options_text({{"instance", "Instance%(x)s"}}), kCouldNotRead},
        {options_text({{"prune", "yes"}}), kPruning},
        {options_text({{"prune", kDrop}}), kPruning},
        {options_text({{"prune", "false"}}), kPruning},
        {options_text({{"prune", "%(x)s"}}), kPruning},
        {options_text({{"fromdate", kDrop}}), kDates},
        {options_text({{"fromdate", "01/05/2020"}}), kDates},
        {options_text({{"todate", "02/30/2020 00:00:00"}}), kDates},
        {options_text({{"catalog", kDrop}}), "Could not parse catalog argument"},
        {options_text({}, ""), "Could not parse source arguments"},
        {options_text({}, "[Sources]\nbad = %(missing)s\n"), "Could not parse source arguments"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        Outcome outcome = parse_file(c.content);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, c.expected + "\n");
        EXPECT_EQ(outcome.err, "");
    }
}

TEST_F(ArgumentsFileTest, AFileThatCannotBeReadIsRefused) {
    for (const std::string& path : {dir_.file("missing.ini"), dir_.path()}) {
        Outcome outcome = parse({"Pelicote", "--argfile=" + path});
        EXPECT_EQ(outcome.status, 1) << path;
        EXPECT_EQ(outcome.out, kCouldNotRead + "\n") << path;
    }
}

// ---- prompt mode -----------------------------------------------------------------------------

const std::vector<std::string> kPrompts = {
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

std::string first_prompts(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += kPrompts.at(i);
    return text;
}

class PromptModeTest : public ::testing::Test {
  protected:
    PromptModeTest() { write_text(token_, "token\n"); }
    TempDir dir_;
    const std::string token_ = dir_.file("token");
};

TEST_F(PromptModeTest, AsksEveryPromptAndTakesAnswersAsTyped) {
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{"Pelicote"}, std::vector<std::string>{"Pelicote", "-f", ""}}) {
        Outcome outcome = parse(argv, token_ + "\n\n\n1/5/2020 7:03:09\n12/31/2020 23:59:59\n" +
                                          " cat@x \n +2 \nORCL1\nsys@db1\n\nsys@db2");
        ASSERT_EQ(outcome.status, -1) << outcome.out;
        EXPECT_EQ(outcome.out, first_prompts(11));
        const RunParameters& a = outcome.parsed.arguments;
        EXPECT_EQ(a.argfile, argv.size() == 1 ? std::nullopt : std::optional<std::string>(""));
        EXPECT_EQ(a.authtoken, token_);
        EXPECT_EQ(a.agent, "J_ORACLE");
        EXPECT_EQ(a.instance, "Instance001");
        EXPECT_EQ(a.prune, std::nullopt);
        EXPECT_EQ(a.outputdirectory, std::nullopt);
        EXPECT_EQ(a.fromdate, (DateTime{2020, 1, 5, 7, 3, 9}));
        EXPECT_EQ(a.todate, (DateTime{2020, 12, 31, 23, 59, 59}));
        // the last answer ends with the input, without a line end
        EXPECT_EQ(outcome.parsed.connections,
                  (std::vector<std::string>{" cat@x ", "sys@db1", "sys@db2"}));
        EXPECT_EQ(outcome.parsed.instance_names, (std::vector<std::string>{"", "ORCL1", ""}));
    }
}

TEST_F(PromptModeTest, AcceptsTypedValuesAndCrLfLineEnds) {
    Outcome outcome = parse({"Pelicote"}, token_ + "\r\nj_oracle_rac\r\nINSTANCE7\r\n" +
                                              "1/1/2020 0:0:0\r\n1/2/2020 0:0:0\r\n\r\n0\r\n");
    ASSERT_EQ(outcome.status, -1) << outcome.out;
    EXPECT_EQ(outcome.out, first_prompts(7));
    EXPECT_EQ(outcome.parsed.arguments.agent, "J_ORACLE_RAC");
    EXPECT_EQ(outcome.parsed.arguments.instance, "Instance7");
    EXPECT_EQ(outcome.parsed.connections, std::vector<std::string>{""});
    EXPECT_EQ(outcome.parsed.instance_names, std::vector<std::string>{""});
}

TEST_F(PromptModeTest, EachFailureStopsAtItsPromptWithStatusOne) {
    const std::string upto_dates = token_ + "\n\n\n";
    const std::string upto_count = upto_dates + "1/1/2020 0:0:0\n1/2/2020 0:0:0\ncat\n";
    struct Case {
        std::string input;
        size_t prompts_shown;
        std::string expected;
    };
    const Case cases[] = {
        {"", 1, kParseInput},
        {"/no/such/token\n", 1, "Auth token file not found"},
        {dir_.path() + "\n", 1, "Auth token file not found"},
        {token_ + "\n j_oracle\n", 2, "Invalid option. Choose J_ORACLE or J_ORACLE_RAC"},
        {token_ + "\n", 2, kParseInput},
        {token_ + "\n\ninst1\n", 3, "Invalid input. Enter format 'Instance***'"},
        {upto_dates + "01/05/2020\n1/2/2020 0:0:0\n", 4, kDatePrompt},
        {upto_dates, 4, kDatePrompt},
        {upto_dates + "1/1/2020 0:0:0\n02/30/2020 00:00:00\n", 5, kDatePrompt},
        {upto_dates + "1/1/2020 0:0:0\n", 5, kDatePrompt},
        {upto_dates + "1/1/2020 0:0:0\n1/2/2020 0:0:0\n", 6, kParseInput},
        {upto_count + "two\n", 7, kParseInput},
        {upto_count + "1 0\n", 7, kParseInput},
        {upto_count + "\n", 7, kParseInput},
        {upto_count + "2\nsrc\n", 9, kParseInput},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        Outcome outcome = parse({"Pelicote"}, c.input);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, first_prompts(c.prompts_shown) + c.expected + "\n");
    }
}

TEST(GetConnStrings, ANegativeCountAsksForNoSource) {
    std::istringstream in("cat\n-3\nnot asked\n");
    std::ostringstream out;
    auto [connections, names] = get_conn_strings(in, out);
    EXPECT_EQ(out.str(), "Catalog database connection string ? How many source databases ? ");
    EXPECT_EQ(connections, std::vector<std::string>{"cat"});
    EXPECT_EQ(names, std::vector<std::string>{""});
}

// ---- the prune-or-report menu ----------------------------------------------------------------

const std::string kMenu =
    "Select one of the following options to continue\n"
    "\n"
    "1. Remove aged backups from Dravelin storage policy copies\n"
    "2. Generate CSV file of aged backup jobs and pieces\n"
    "0. Exit\n"
    "\n"
    "Enter your choice [0-2]: ";
const std::string kFolderPrompt = "Enter a directory for CSV output: ";

TEST(PruningMenu, RepeatsUntilAChoiceIsMade) {
    std::istringstream in("7\nx\n\n+1\n");
    std::ostringstream out;
    auto [prune, folder] = get_pruning_option(in, out);
    EXPECT_TRUE(prune);
    EXPECT_EQ(folder, std::nullopt);
    EXPECT_EQ(out.str(), kMenu + kMenu + kMenu + kMenu);
}

TEST(PruningMenu, ReportAsksForAnExistingFolderAndKeepsItAsTyped) {
    TempDir dir;
    std::istringstream in(" 2 \n" + dir.file("missing") + "\n\n.\n");
    std::ostringstream out;
    auto [prune, folder] = get_pruning_option(in, out);
    EXPECT_FALSE(prune);
    EXPECT_EQ(folder, ".");
    EXPECT_EQ(out.str(), kMenu + kFolderPrompt + "Directory not recognized\n" + kFolderPrompt +
                             "Directory not recognized\n" + kFolderPrompt);
}

TEST(PruningMenu, ZeroEndsTheProcessWithStatusZero) {
    std::istringstream in("-0\n");
    std::ostringstream out;
    try {
        get_pruning_option(in, out);
        ADD_FAILURE() << "returned";
    } catch (const ExitRequest& request) {
        EXPECT_EQ(request.status, 0);
    }
}

TEST(PruningMenu, InputEndingAtAPromptIsAnErrorOfTheSource) {
    for (std::string input : {"", "3\n", "2\n", "2\n/no/such/dir\n"}) {
        std::istringstream in(input);
        std::ostringstream out;
        EXPECT_THROW(get_pruning_option(in, out), Error) << input;
    }
}

// ---- the real program ------------------------------------------------------------------------

std::string binary_name() {
    return std::filesystem::path(PELICOTE_BINARY).filename().string();
}

TEST(RunParametersProgram, HelpAndCommandLineErrors) {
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

// The run refuses any other user before it reads its parameters.
const std::vector<std::string> AS_ORACLE{"LOGNAME=oracle"};

TEST(RunParametersProgram, ParameterFailuresPrintOnStandardOutput) {
    TempDir dir;
    const std::string long_path = "/" + std::string(100 * 1024, 't');
    const std::pair<std::string, std::string> cases[] = {
        {std::string("[Options]\nauthtoken = a\0b\n", 26), kCouldNotRead},
        {"[Options]\nauthtoken = caf\xE9\n", kCouldNotRead},
        {"[Options]\nauthtoken = " + long_path + "\n", "Auth token file not found at " + long_path},
    };
    for (const auto& [content, expected] : cases) {
        SCOPED_TRACE(content.substr(0, 40));
        write_text(dir.file("args.ini"), content);
        auto result =
            testing::run_program({PELICOTE_BINARY, "-f", dir.file("args.ini")}, {}, AS_ORACLE);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, expected + "\n");
        EXPECT_EQ(result.err, "");
    }
    auto prompted = testing::run_program({PELICOTE_BINARY}, "/no/such/token\n", AS_ORACLE);
    EXPECT_EQ(prompted.status, 1);
    EXPECT_EQ(prompted.out, kPrompts[0] + "Auth token file not found\n");
}

// The answers of prompt mode up to one source's connection string; the connection strings
// carry the word "secret".
std::vector<std::string> answers_through_one_source(const std::string& token) {
    return {token,
            "",
            "",
            "1/1/2020 0:0:0",
            "1/2/2020 0:0:0",
            "rman/cat-secret@rcat",
            "1",
            "orcl1",
            "sys/src-secret@db1"};
}

TEST(RunParametersProgram, ATerminalDoesNotEchoConnectionStrings) {
    TempDir dir;
    write_text(dir.file("token"), "token\n");
    const auto answers = answers_through_one_source(dir.file("token"));
    dialogue::SpawnOptions options;
    options.env = dialogue::Environment{{"PATH", "/usr/bin:/bin"}, {"LOGNAME", "oracle"}};
    options.inactivity_limit = std::chrono::seconds(10);
    auto child = dialogue::Child::spawn({testing::fake_program("with_echo"), PELICOTE_BINARY},
                                        std::move(options));
    // Each answer is typed once its prompt is on the screen, as a person would.
    std::string screen;
    for (size_t i = 0; i < answers.size(); ++i) {
        child.expect(kPrompts[i]);
        screen += std::string(child.before()) + kPrompts[i];
        child.sendline(answers[i]);
    }
    screen += child.read();
    std::string expected;
    for (size_t i = 0; i < answers.size(); ++i) {
        const bool secret = kPrompts[i].find("connection string") != std::string::npos;
        expected += kPrompts[i] + (secret ? "" : answers[i]) + "\n";
    }
    EXPECT_TRUE(screen.starts_with(expected)) << screen;
    EXPECT_EQ(screen.find("secret"), std::string::npos) << screen;
}

TEST(RunParametersProgram, APipeGetsThePromptsAlone) {
    TempDir dir;
    write_text(dir.file("token"), "token\n");
    std::string input;
    for (const auto& answer : answers_through_one_source(dir.file("token"))) input += answer + "\n";
    auto piped = testing::run_program({PELICOTE_BINARY}, input, {"LOGNAME=oracle"});
    EXPECT_TRUE(piped.out.starts_with(first_prompts(9))) << piped.out;
}

}  // namespace
}  // namespace pelicote
