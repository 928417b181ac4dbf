#include "Pelicote/parameters/Prompts.h"

#include <gtest/gtest.h>

#include <sstream>

#include "ParameterTesting.h"
#include "Pelicote/parameters/RunParameters.h"
#include "SimSite.h"
#include "TestSupport.h"
#include "dialogue/Child.h"
#include "util/Text.h"

namespace pelicote {
namespace {

using testing::first_prompts;
using testing::kChoicePrompt;
using testing::kMenu;
using testing::kMenuLines;
using testing::kPrompts;
using testing::Outcome;
using testing::parse;
using testing::TempDir;
using testing::write_text;

const std::string kParseInput = "Could not parse input. Check logs for more details.";
const std::string kDatePrompt = "Incorrect input format. Enter date as MM/DD/YYYY HH:MM:SS";

// ---- prompt mode -----------------------------------------------------------------------------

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

// Every failure: the message, then the prompt it answers and what was wrong with the answer.
// Nothing is logged at this point, so "Check logs" is always followed by its reason.
TEST_F(PromptModeTest, EachFailureStopsAtItsPromptWithItsReasonAndStatusOne) {
    const std::string upto_dates = token_ + "\n\n\n";
    const std::string upto_count = upto_dates + "1/1/2020 0:0:0\n1/2/2020 0:0:0\ncat\n";
    auto ended = [](size_t prompt) {
        return "Standard input ended before an answer to \"" +
               std::string(text::trim(kPrompts.at(prompt))) + "\"";
    };
    auto answer = [](size_t prompt, const std::string& typed_and_why) {
        return "Answer to \"" + std::string(text::trim(kPrompts.at(prompt))) +
               "\": " + typed_and_why;
    };
    // The count's answer is not repeated: out of step, it could be the catalog's connection
    // string.
    const std::string kNotACount =
        "Answer to \"How many source databases ?\" is not a whole number";
    const std::string not_a_date = " is not a calendar date and time written MM/DD/YYYY HH:MM:SS";
    struct Case {
        std::string input;
        size_t prompts_shown;
        std::string message;
        std::string reason;
    };
    const Case cases[] = {
        {"", 1, kParseInput, ended(0)},
        {"/no/such/token\n", 1, "Auth token file not found",
         answer(0, "'/no/such/token': No such file or directory")},
        {dir_.path() + "\n", 1, "Auth token file not found",
         answer(0, "'" + dir_.path() + "': it is a folder, not a file")},
        {token_ + "\n j_oracle\n", 2, "Invalid option. Choose J_ORACLE or J_ORACLE_RAC",
         answer(1, "' j_oracle' is neither J_ORACLE nor J_ORACLE_RAC")},
        {token_ + "\n", 2, kParseInput, ended(1)},
        {token_ + "\n\ninst1\n", 3, "Invalid input. Enter format 'Instance***'",
         answer(2, "'inst1' does not begin with Instance")},
        {upto_dates + "01/05/2020\n1/2/2020 0:0:0\n", 4, kDatePrompt,
         answer(3, "'01/05/2020'" + not_a_date)},
        {upto_dates, 4, kDatePrompt, ended(3)},
        {upto_dates + "1/1/2020 0:0:0\n02/30/2020 00:00:00\n", 5, kDatePrompt,
         answer(4, "'02/30/2020 00:00:00'" + not_a_date)},
        {upto_dates + "1/1/2020 0:0:0\n", 5, kDatePrompt, ended(4)},
        {upto_dates + "1/1/2020 0:0:0\n1/2/2020 0:0:0\n", 6, kParseInput, ended(5)},
        {upto_count + "two\n", 7, kParseInput, kNotACount},
        {upto_count + "1 0\n", 7, kParseInput, kNotACount},
        {upto_count + "\n", 7, kParseInput, kNotACount},
        {dir_.path() + "/token\n\n\n1/1/2020 0:0:0\n1/2/2020 0:0:0\n\nrman/cat-secret@rcat\n", 7,
         kParseInput, kNotACount},
        {upto_count + "2\nsrc\n", 9, kParseInput, ended(8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        Outcome outcome = parse({"Pelicote"}, c.input);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, first_prompts(c.prompts_shown) + c.message + "\n" + c.reason + "\n");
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

// Two sources that reach the menu: ORCL1 with two aged pieces in two jobs and a third piece
// that only the control file lists (withheld), ORCL2 with one aged piece.
testing::SiteDescription two_sources_with_aged_pieces() {
    testing::SiteSource first{.sid = "ORCL1", .instance_name = "orcl1", .dbid = 1001};
    first.catalog_pieces = {{"ORCL1_keep", "2024-03-01 10:00:00"}};
    first.control_file_pieces = {{"ORCL1_running", ""}};
    first.jobs = {
        {"811", {"ORCL1_keep", "ORCL1_old1"}}, {"812", {"ORCL1_old2"}}, {"813", {"ORCL1_running"}}};
    testing::SiteSource second{.sid = "ORCL2", .instance_name = "orcl2", .dbid = 1002};
    second.jobs = {{"821", {"ORCL2_old"}}};
    return {.sources = {first, second}};
}

// Pelicote in a pseudo-terminal with echo on, as a DBA at the keyboard has it.
dialogue::Child start_on_a_terminal(const testing::SimSite& site) {
    dialogue::SpawnOptions options;
    options.env.emplace();
    for (const std::string& variable : site.environment()) {
        const size_t equals = variable.find('=');
        (*options.env)[variable.substr(0, equals)] = variable.substr(equals + 1);
    }
    options.inactivity_limit = std::chrono::seconds(60);
    return dialogue::Child::spawn({testing::fake_program("with_echo"), PELICOTE_BINARY},
                                  std::move(options));
}

void answer_the_prompts(dialogue::Child& child, const testing::SimSite& site) {
    const auto answers = testing::lines_of(site.prompt_answers());
    for (size_t i = 0; i < answers.size() && !answers[i].empty(); ++i) {
        child.expect(kPrompts.at(i));
        child.sendline(answers[i]);
    }
}

// Before each source's menu, one line names the source and what the choices would touch; the
// menu's own text is unchanged, so that a script written for it still answers it.
TEST(PromptModeOnATerminal, EachMenuIsHeadedByItsSourceAndWhatItWouldTouch) {
    testing::SimSite site(two_sources_with_aged_pieces());
    dialogue::Child child = start_on_a_terminal(site);
    answer_the_prompts(child, site);

    child.expect(kChoicePrompt);
    EXPECT_TRUE(std::string(child.before())
                    .ends_with("\nORCL1: 2 aged pieces in 2 jobs; 1 withheld as still available\n" +
                               kMenuLines))
        << child.before();
    child.sendline("2");
    child.expect(kFolderPrompt);
    child.sendline(site.report_dir());

    child.expect(kChoicePrompt);
    const std::string second(child.before());
    EXPECT_TRUE(
        second.ends_with("Successfully completed source ORCL1\nORCL2: 1 aged piece in 1 "
                         "job\n" +
                         kMenuLines))
        << second;
    EXPECT_TRUE(testing::contains(second, "Source ORCL1: 2 aged pieces in 2 jobs written to "))
        << second;
    child.sendline("0");
    EXPECT_EQ(child.read(), "0\n");  // the echo of the choice, and nothing after it
    EXPECT_EQ(child.wait(), 0);
    EXPECT_TRUE(testing::contains(
        testing::read_text(site.log_file()),
        "INFO:__main__:ORCL1: 2 aged pieces in 2 jobs; 1 withheld as still available\n"));
}

// On a terminal a prune keeps one line up to date after each batch; the numbers line follows
// on a line of its own.
TEST(PromptModeOnATerminal, APruneShowsItsProgressOnOneLine) {
    testing::SiteDescription description = two_sources_with_aged_pieces();
    description.sources[0].catalog_pieces.push_back({"ORCL1_old1", "2024-03-01 10:00:00", "U"});
    description.sources[0].catalog_pieces.push_back({"ORCL1_old2", "2024-03-01 10:00:00", "U"});
    testing::SimSite site(description);
    dialogue::Child child = start_on_a_terminal(site);
    answer_the_prompts(child, site);

    child.expect(kChoicePrompt);
    child.sendline("1");
    child.expect(kChoicePrompt);
    EXPECT_TRUE(testing::contains(std::string(child.before()),
                                  "\rORCL1: RMAN deleted 2 of 2 aged pieces\nSource ORCL1: RMAN "
                                  "deleted 2 of 2 aged pieces in 2 jobs (transcript "))
        << child.before();
    child.sendline("0");
    EXPECT_EQ(child.wait(), 0);
}

}  // namespace
}  // namespace pelicote
