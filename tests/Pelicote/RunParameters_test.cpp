// Every way a run can end while its parameters are read, on the real program: none of them
// points to a log, which does not exist yet.
#include "Pelicote/parameters/RunParameters.h"

#include <gtest/gtest.h>

#include <regex>

#include "ParameterTesting.h"
#include "TestSupport.h"
#include "dialogue/Child.h"

namespace pelicote {
namespace {

using testing::TempDir;
using testing::write_text;

// A line that sends the user to a log ("Check logs for more details", "see its log").
bool points_to_a_log(const std::string& line) {
    return std::regex_search(line, std::regex("\\blogs?\\b", std::regex::icase));
}

// The console's last line explains the end: it points to no log, and no log was written.
void expect_the_console_explains(const std::string& console) {
    const auto lines = testing::lines_of(console);
    ASSERT_FALSE(lines.empty());
    EXPECT_FALSE(points_to_a_log(lines.back())) << console;
}

TEST(RunParametersExitPaths, NoneEndsByPointingToALog) {
    TempDir dir;
    write_text(dir.file("token"), "token\n");
    const std::string upto_count =
        dir.file("token") + "\n\n\n1/1/2020 0:0:0\n1/2/2020 0:0:0\ncat\n";
    write_text(
        dir.file("report.ini"),
        "[Options]\nauthtoken = " + dir.file("token") +
            "\nprune = false\noutputdirectory = " + dir.file("gone") +
            "\nfromdate = 1/1/2020 0:0:0\ntodate = 1/2/2020 0:0:0\ncatalog = c\n[Sources]\n");
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string login;
        int status;
    };
    const Case cases[] = {
        {{"--bogus"}, "", "oracle", 2},
        {{"-f"}, "", "oracle", 2},
        {{}, "", "oracle", 1},                       // input ended at the first prompt
        {{}, upto_count, "oracle", 1},               // ... at the source count
        {{}, upto_count + "two\n", "oracle", 1},     // a count that is no number
        {{}, upto_count + "1\nsrc\n", "oracle", 1},  // ... at a connection string
        {{"-f", dir.file("missing.ini")}, "", "oracle", 1},
        {{"-f", dir.file("report.ini")}, "", "oracle", 1},  // the report folder is gone
        {{}, "", "nobody", 1},                              // the wrong user
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{PELICOTE_BINARY};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(::testing::PrintToString(argv) + " " + c.input);
        auto result = testing::run_program(argv, c.input, {"LOGNAME=" + c.login});
        EXPECT_EQ(result.status, c.status);
        expect_the_console_explains(result.out + result.err);
    }
}

TEST(RunParametersExitPaths, CheckLogsIsFollowedByItsReason) {
    auto result = testing::run_program({PELICOTE_BINARY}, "", {"LOGNAME=oracle"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, testing::kPrompts[0] +
                              "Could not parse input. Check logs for more details.\n"
                              "Standard input ended before an answer to \"Path to Nexhold "
                              "authentication token file ?\"\n");
}

TEST(RunParametersExitPaths, AReportFolderThatIsGoneIsNamedWithTheReason) {
    TempDir dir;
    write_text(dir.file("token"), "token\n");
    const std::string argfile = dir.file("report.ini");
    write_text(argfile, "[Options]\nauthtoken = " + dir.file("token") +
                            "\nprune = false\noutputdirectory = " + dir.file("gone") +
                            "\nfromdate = 1/1/2020 0:0:0\ntodate = 1/2/2020 0:0:0\ncatalog = "
                            "c\n[Sources]\n");
    auto result = testing::run_program({PELICOTE_BINARY, "-f", argfile}, "", {"LOGNAME=oracle"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "The output folder " + dir.file("gone") +
                              " does not exist or is not writable\n"
                              "Option 'outputdirectory' of " +
                              argfile + ": No such file or directory\n");
}

// Ctrl-C at a prompt: the run stops with the interrupt's status and says so, without sending
// the user to a log that was never opened.
TEST(RunParametersExitPaths, AnInterruptAtAPromptSaysWhereItStopped) {
    dialogue::SpawnOptions options;
    options.env = dialogue::Environment{{"PATH", "/usr/bin:/bin"}, {"LOGNAME", "oracle"}};
    options.inactivity_limit = std::chrono::seconds(30);
    auto child = dialogue::Child::spawn({PELICOTE_BINARY}, std::move(options));
    child.expect(testing::kPrompts[0]);
    // The key is pressed while the program waits for the answer: in read(2) on descriptor 0.
    const std::string syscall = "/proc/" + std::to_string(child.pid()) + "/syscall";
    ASSERT_TRUE(
        testing::eventually([&] { return testing::read_text(syscall).starts_with("0 0x0 "); }));
    child.interrupt();
    const std::string rest = child.read();
    EXPECT_EQ(rest,
              "Pelicote was interrupted by signal 2 while reading the run parameters and has "
              "stopped\n");
    EXPECT_EQ(child.wait(), 130);
}

}  // namespace
}  // namespace pelicote
