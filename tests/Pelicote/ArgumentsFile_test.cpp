#include "Pelicote/parameters/ArgumentsFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "ParameterTesting.h"
#include "SimSite.h"
#include "TestSupport.h"

namespace pelicote {
namespace {

using testing::Outcome;
using testing::parse;
using testing::TempDir;
using testing::write_text;

const std::string kCouldNotRead = "Could not read from arguments file";
const std::string kPruning = "Could not parse pruning option or output path";
const std::string kDates =
    "Dates missing or improperly formatted. Enter dates as MM/DD/YYYY HH:MM:SS";
const std::string kNotADate = "is not a calendar date and time written MM/DD/YYYY HH:MM:SS";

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

// Every failure: the message, then the line that names the file, section, option and line,
// and what was wrong there. The base file's [Options] has authtoken on line 2, prune 3,
// fromdate 4, todate 5, catalog 6; an option added by a case is on line 7.
TEST_F(ArgumentsFileTest, EachFailurePrintsItsMessageAndItsPlaceAndEndsWithStatusOne) {
    const std::string valid = options_text({});
    auto at = [&](const std::string& option, int line) {
        return "Option '" + option + "' in [Options] of " + argfile_ + " (line " +
               std::to_string(line) + "): ";
    };
    auto missing = [&](const std::string& option) {
        return "Option '" + option + "' is missing from [Options] of " + argfile_;
    };
    const std::string no_section = argfile_ + " has no section named ";
    struct Case {
        std::string content;
        std::string message;
        std::string reason;
    };
    const Case cases[] = {
        {"", "[Options] section is missing",
         no_section + "[Options] (section names are case-sensitive); it has no section at all"},
        {"[options]\nauthtoken = x\n[Sources]\n", "[Options] section is missing",
         no_section + "[Options] (section names are case-sensitive); its sections: [options], "
                      "[Sources]"},
        {"\xEF\xBB\xBF" + valid, kCouldNotRead,
         argfile_ + ": Line 1: text before the first section header (the file begins with a "
                    "byte-order mark)"},
        {"  " + valid, kCouldNotRead,
         argfile_ + ": Line 1: text before the first section header (a section header begins "
                    "in the first column)"},
        {valid + "bad line\n", kCouldNotRead,
         argfile_ + ": Neither a section header nor an option at line 10"},
        {valid + "x = \xFF\n", kCouldNotRead, argfile_ + ": Line 10: invalid UTF-8"},
        {options_text({{"authtoken", kDrop}}), kCouldNotRead, missing("authtoken")},
        {options_text({{"authtoken", "%(nope)s"}}), kCouldNotRead,
         at("authtoken", 2) + "refers to missing option nope"},
        {options_text({{"authtoken", "/no/such/token"}}),
         "Auth token file not found at /no/such/token",
         at("authtoken", 2) + "No such file or directory"},
        {options_text({{"authtoken", dir_.path()}}), "Auth token file not found at " + dir_.path(),
         at("authtoken", 2) + "it is a folder, not a file"},
        {options_text({{"agent", ""}}), "Invalid agent option. Choose J_ORACLE or J_ORACLE_RAC",
         at("agent", 7) + "'' is neither J_ORACLE nor J_ORACLE_RAC"},
        {options_text({{"agent", "oracle"}, {"fromdate", "x"}}),
         "Invalid agent option. Choose J_ORACLE or J_ORACLE_RAC",
         at("agent", 7) + "'oracle' is neither J_ORACLE nor J_ORACLE_RAC"},
        {options_text({{"agent", "%(x)s"}}), kCouldNotRead,
         at("agent", 7) + "refers to missing option x"},
        {options_text({{"instance", ""}}), "Invalid input. Enter format 'Instance***'",
         at("instance", 7) + "'' does not begin with Instance"},
        {options_text({{"instance", "inst1"}}), "Invalid input. Enter format 'Instance***'",
         at("instance", 7) + "'inst1' does not begin with Instance"},
        {options_text({{"instance", "Instance%(x)s"}}), kCouldNotRead,
         at("instance", 7) + "refers to missing option x"},
        {options_text({{"prune", "yes"}}), kPruning,
         at("prune", 3) + "'yes' is neither true nor false"},
        {options_text({{"prune", kDrop}}), kPruning, missing("prune")},
        {options_text({{"prune", "false"}}), kPruning,
         missing("outputdirectory") + ", which prune = false needs"},
        {options_text({{"prune", "%(x)s"}}), kPruning,
         at("prune", 3) + "refers to missing option x"},
        {options_text({{"fromdate", kDrop}}), kDates, missing("fromdate")},
        {options_text({{"fromdate", "01/05/2020"}}), kDates,
         at("fromdate", 4) + "'01/05/2020' " + kNotADate},
        {options_text({{"todate", "02/30/2020 00:00:00"}}), kDates,
         at("todate", 5) + "'02/30/2020 00:00:00' " + kNotADate},
        // a continued value would break the line: it is shown escaped
        {options_text({{"todate", "1/1/2020 0:0:0\n  more"}}), kDates,
         at("todate", 5) + "\"1/1/2020 0:0:0\\nmore\" " + kNotADate},
        {options_text({{"catalog", kDrop}}), "Could not parse catalog argument",
         missing("catalog")},
        // a connection string holds a password: nothing of the value is shown
        {options_text({{"catalog", "sys/pw%(x)s@db"}}), "Could not parse catalog argument",
         at("catalog", 6) + "a %(name)s reference in its value cannot be resolved"},
        {options_text({}, ""), "Could not parse source arguments",
         no_section + "[Sources] (section names are case-sensitive); its sections: [Options]"},
        {options_text({}, "[Sources]\nbad = %(missing)s\n"), "Could not parse source arguments",
         "Option 'bad' in [Sources] of " + argfile_ +
             " (line 8): a %(name)s reference in its value cannot be resolved"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        Outcome outcome = parse_file(c.content);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, c.message + "\n" + c.reason + "\n");
        EXPECT_EQ(outcome.err, "");
    }
}

TEST_F(ArgumentsFileTest, AFileThatCannotBeReadIsRefusedWithTheSystemsError) {
    const std::pair<std::string, std::string> cases[] = {
        {dir_.file("missing.ini"),
         "Could not open " + dir_.file("missing.ini") + ": No such file or directory"},
        {dir_.path(), "Could not read " + dir_.path() + ": Is a directory"},
    };
    for (const auto& [path, reason] : cases) {
        Outcome outcome = parse({"Pelicote", "--argfile=" + path});
        EXPECT_EQ(outcome.status, 1) << path;
        EXPECT_EQ(outcome.out, kCouldNotRead + "\n" + reason + "\n") << path;
    }
}

// A misspelt option would otherwise run with the default in its place: each option of
// [Options] (or of DEFAULT, which [Options] sees) that no step reads is a warning, printed
// before anything else, and the run goes on.
TEST_F(ArgumentsFileTest, OptionsNoStepReadsAreWarnedOfFirst) {
    auto warning = [&](const std::string& option, int line,
                       const std::string& section = "Options") {
        return "Warning: option '" + option + "' in [" + section + "] of " + argfile_ + " (line " +
               std::to_string(line) + ") is not one Pelicote reads" +
               (section == "Options" ? "; it is ignored\n"
                                     : " in [Options]; it is ignored there\n");
    };
    struct Case {
        std::string content;
        std::string out;
        std::string instance;  // what the run uses; empty when it fails
    };
    const Case cases[] = {
        {options_text({{"instanse", "Instance002"}}), warning("instanse", 7), "Instance001"},
        {options_text({{"agnet", "J_ORACLE_RAC"}, {"Cataolg", "x"}}),
         warning("cataolg", 7) + warning("agnet", 8), "Instance001"},
        {options_text({}, "[DEFAULT]\ninstanse = Instance002\n[Sources]\n"),
         warning("instanse", 8, "DEFAULT"), "Instance001"},
        // the warning comes before the failure it explains
        {options_text({{"fromdate", kDrop}, {"fromdaet", "01/01/2020 00:00:00"}}),
         warning("fromdaet", 6) + kDates + "\nOption 'fromdate' is missing from [Options] of " +
             argfile_ + "\n",
         ""},
        // read, not warned of: outputdirectory beside prune = true, and an option that a read
        // value refers to
        {options_text(
             {{"outputdirectory", "/x"}, {"dir", dir_.path()}, {"authtoken", "%(dir)s/token"}}),
         "", "Instance001"},
        {options_text({{"instance", "instance002"}}), "", "Instance002"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        Outcome outcome = parse_file(c.content);
        EXPECT_EQ(outcome.out, c.out);
        EXPECT_EQ(outcome.status, c.instance.empty() ? 1 : -1);
        if (!c.instance.empty()) {
            EXPECT_EQ(outcome.parsed.arguments.instance, c.instance);
        }
    }
}

// ---- the real program ------------------------------------------------------------------------

// The run refuses any other user before it reads its parameters.
const std::vector<std::string> AS_ORACLE{"LOGNAME=oracle"};

TEST(ArgumentsFileProgram, ParameterFailuresPrintBothLinesOnStandardOutput) {
    TempDir dir;
    const std::string argfile = dir.file("args.ini");
    const std::string long_path = "/" + std::string(100 * 1024, 't');
    const std::pair<std::string, std::string> cases[] = {
        {std::string("[Options]\nauthtoken = a\0b\n", 26),
         kCouldNotRead + "\n" + argfile + ": Line 2: NUL byte"},
        {"[Options]\nauthtoken = caf\xE9\n",
         kCouldNotRead + "\n" + argfile + ": Line 2: invalid UTF-8"},
        {"[Options]\nauthtoken = " + long_path + "\n",
         "Auth token file not found at " + long_path + "\nOption 'authtoken' in [Options] of " +
             argfile + " (line 2): File name too long"},
    };
    for (const auto& [content, expected] : cases) {
        SCOPED_TRACE(content.substr(0, 40));
        write_text(argfile, content);
        auto result = testing::run_program({PELICOTE_BINARY, "-f", argfile}, {}, AS_ORACLE);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, expected + "\n");
        EXPECT_EQ(result.err, "");
    }
}

// The console shows the warning before anything else; the log, which did not exist then, gets
// it right after the record that starts the run.
TEST(ArgumentsFileProgram, AWarningReachesTheLogAsSoonAsItIsOpen) {
    testing::SiteSource source{.sid = "ORCL1", .instance_name = "orcl1"};
    source.listing = "NO_JOBS";
    testing::SimSite site({.sources = {source}});
    const std::string argfile = site.write_argfile();
    std::string text = testing::read_text(argfile);
    text.insert(text.find('\n') + 1, "instanse = Instance002\n");
    write_text(argfile, text);

    auto result = site.run({"-f", argfile});
    const std::string warning = "Warning: option 'instanse' in [Options] of " + argfile +
                                " (line 2) is not one Pelicote reads; it is ignored";
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(testing::lines_of(result.out).at(0), warning);
    const auto log = testing::lines_of(testing::read_text(site.log_file()));
    ASSERT_GE(log.size(), 2u);
    EXPECT_TRUE(log[0].starts_with("INFO:__main__:Pelicote ")) << log[0];
    EXPECT_EQ(log[1], "WARNING:__main__:" + warning);
}

}  // namespace
}  // namespace pelicote
