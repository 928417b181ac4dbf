#include "Pelicote/pieces/PieceListing.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "FakeTools.h"
#include "Pelicote/site/Installation.h"
#include "TestSupport.h"
#include "util/Error.h"
#include "util/Log.h"

namespace pelicote {
namespace {

using nlohmann::json;
using testing::read_text;
using testing::TempDir;
using testing::write_text;
namespace fs = std::filesystem;

const char* const SID = "MY DB";  // a blank inside: it must reach the tool as one argument
const DateTime FROM{2020, 1, 1, 0, 0, 0};
const DateTime TO{2020, 12, 31, 23, 59, 59};

using Jobs = std::vector<JobMap::Entry>;

Jobs entries(const JobMap& map) {
    return Jobs(map.begin(), map.end());
}

class PieceListingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir.file("work dir"));
        fs::create_directories(dir.file("jobs"));
        fs::create_directories(dir.file("bin"));
        WORKING_DIRECTORY = dir.file("work dir") + "/";
        JOB_RES_DIR = dir.file("jobs");
        log::open_log_file(dir.file("test.log"));
    }
    void TearDown() override { log::close_log_file(); }

    // Runs the listing against a fake agent tool that plays `tool_case` for our SID, and reads
    // it against `catalog`.
    DvListing list(const json& tool_case, const StringSet& catalog = StringSet()) {
        QUENNIX = testing::install_fake(
            dir.file("bin"), "Quennix", "fake_quennix",
            {{"record", record_path()}, {"getJobsBkpPieces", {{"by_sid", {{SID, tool_case}}}}}});
        return get_dv_backup_pieces(credentials, FROM, TO, 0, catalog);
    }

    // The listing's failure message; the test fails if there is none.
    std::string failure_of(const json& tool_case) {
        try {
            list(tool_case);
        } catch (const Error& failure) {
            return failure.what();
        }
        ADD_FAILURE() << "no failure for " << tool_case.dump();
        return {};
    }

    std::string record_path() const { return dir.file("quennix.jsonl"); }
    std::string listing_path() const { return dir.file("work dir/QuennixHandles.csv"); }
    std::string log_text() const { return read_text(dir.file("test.log")); }

    std::vector<std::string> transcripts() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(JOB_RES_DIR))
            names.push_back(entry.path().filename());
        return names;
    }

    TempDir dir;
    Credentials credentials{
        {"rcat/catpw@cathost:1521/RCAT", std::string("sys/pw@dbhost:1521/") + SID},
        {"", "orcl1"},
        "instance001",
        "",
        dir.path(),
        "",
        "nh01",
        "client01",
        dir.path()};
};

TEST_F(PieceListingTest, ReadsTheListingTheToolWroteAfterItEnded) {
    // The tool writes its file only after a pause: reading it before the tool's end finds none.
    DvListing listing = list({{"output", "INFO Listing jobs\n"},
                              {"linger_ms", 300},
                              {"file", "h1\r\nh2\r\n512,PROD\r\n1501,h1,h2\r\n1502\r\n"}});

    ASSERT_TRUE(listing.jobs.has_value());
    EXPECT_EQ(entries(*listing.jobs), (Jobs{{"1501", {"h1", "h2"}}, {"1502", {}}}));
    EXPECT_EQ(listing.db_id, "512");
    EXPECT_EQ(listing.db_name, "PROD");

    const auto runs = testing::read_records(record_path());
    ASSERT_EQ(runs.size(), 1u);
    const std::vector<std::string> args = runs[0]["args"];
    EXPECT_EQ(args, (std::vector<std::string>{"-tools", "-getJobsBkpPieces", "-sc",
                                              credentials.localhost, "-si", "MY DB", "-st",
                                              "01:01:2020:00:00:00", "-et", "12:31:2020:23:59:59",
                                              "-vm", "Instance001", "-o", listing_path()}));

    const auto names = transcripts();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].starts_with("Quennix_") && names[0].ends_with(".out")) << names[0];
    EXPECT_EQ(read_text(JOB_RES_DIR + "/" + names[0]),
              "\"" + QUENNIX + "\" -tools -getJobsBkpPieces -sc " + credentials.localhost +
                  " -si MY DB -st 01:01:2020:00:00:00 -et 12:31:2020:23:59:59 -vm Instance001 "
                  "-o \"" +
                  listing_path() + "\"\nINFO Listing jobs\n");
    EXPECT_NE(log_text().find("DEBUG:__main__:Running Quennix. Writing output to " +
                              listing_path() + "\nDEBUG:__main__:Quennix executed successfully\n"),
              std::string::npos)
        << log_text();
}

TEST_F(PieceListingTest, TakesFieldsAsTheyStandAndALaterRowOfAJobReplacesItsList) {
    DvListing listing =
        list({{"file",
               "\n"  // a blank line is one of the two skipped rows
               "header\n512,PROD,extra\n1501,h1\n1502,\"a,b\", c,c\n1501,h2,h3\n"}});
    ASSERT_TRUE(listing.jobs.has_value());
    EXPECT_EQ(entries(*listing.jobs), (Jobs{{"1501", {"h2", "h3"}}, {"1502", {"a,b", " c", "c"}}}));
    EXPECT_EQ(listing.db_id, "512");
    EXPECT_EQ(listing.db_name, "PROD");
}

TEST_F(PieceListingTest, KeepsOfEachJobTheHandlesTheCatalogDoesNotHold) {
    const std::vector<std::string_view> catalog{"keep", "unrelated", "h2"};
    DvListing listing = list({{"file",
                               "x\ny\n512,PROD\n"
                               "811,dup,keep,Keep,keep ,dup\n"
                               "812,keep\n"  // nothing left: the job keeps its place
                               "813,dup,\"x,y\",\"keep\"\n"
                               "814,h1\n814,h2,h3\n"}},  // the later row is the one read
                             StringSet(catalog));
    ASSERT_TRUE(listing.jobs.has_value());
    EXPECT_EQ(entries(*listing.jobs), (Jobs{{"811", {"dup", "Keep", "keep ", "dup"}},
                                            {"812", {}},
                                            {"813", {"dup", "x,y"}},
                                            {"814", {"h3"}}}));
    EXPECT_EQ(listing.db_id, "512");
}

TEST_F(PieceListingTest, AFileOfThreeRowsGivesNoJobs) {
    DvListing listing = list({{"file", "x\ny\n0512,PROD"}});
    ASSERT_TRUE(listing.jobs.has_value());
    EXPECT_TRUE(listing.jobs->empty());
    EXPECT_EQ(listing.db_id, "0512");
}

TEST_F(PieceListingTest, TheFirstOutcomeTextDecides) {
    const std::string file = "x\ny\n512,PROD\n1501,h1\n";
    // No jobs: the result is nothing even though an earlier source's file stands at the path.
    write_text(listing_path(), file);
    DvListing none = list({{"output", "ERROR==> No backup jobs found for the criteria\n"}});
    EXPECT_FALSE(none.jobs || none.db_id || none.db_name);
    EXPECT_NE(log_text().find("DEBUG:__main__:No Dravelin backup pieces found\n"),
              std::string::npos);

    DvListing info_first = list(
        {{"output", "INFO go\nERROR==> No backup jobs found for the criteria\n"}, {"file", file}});
    EXPECT_TRUE(info_first.jobs.has_value());

    DvListing no_instances =
        list({{"output", "ERROR==> No Oracle/RAC instances/Backupsets found\n"}, {"file", file}});
    ASSERT_TRUE(no_instances.jobs.has_value());
    EXPECT_EQ(entries(*no_instances.jobs), (Jobs{{"1501", {"h1"}}}));
    EXPECT_NE(log_text().find(
                  "DEBUG:__main__:Cannot get backup pieces from Dravelin repository this time\n"),
              std::string::npos);
}

TEST_F(PieceListingTest, AListingFileThatCannotBeReadFailsTheReadingStep) {
    const std::string jobs_ok = "x\ny\n512,PROD\n";
    const struct {
        const char* what;
        json tool_case;
        std::string message;
    } cases[] = {
        {"no file",
         {{"output", "ERROR==> No Oracle/RAC instances/Backupsets found\n"}},
         "Could not open " + listing_path() + ": No such file or directory"},
        {"empty file", {{"file", ""}}, "ends before its database row"},
        {"one row", {{"file", "x\n"}}, "ends before its database row"},
        {"two rows", {{"file", "x\ny\n"}}, "ends before its database row"},
        {"one-field database row", {{"file", "x\ny\n512\n"}}, "fewer than two fields"},
        {"blank job row", {{"file", jobs_ok + "1501,h1\n\n1502,h2\n"}}, "blank line at row 5"},
        {"malformed quote", {{"file", jobs_ok + "1501,h\"1\n"}}, "a double quote inside"},
    };
    for (const auto& c : cases) {
        fs::remove(listing_path());
        const std::string message = failure_of(c.tool_case);
        EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
        EXPECT_NE(log_text().find("ERROR:__main__:Problem opening output file from Quennix at " +
                                  listing_path() + "\nERROR:__main__:" + message + "\n"),
                  std::string::npos)
            << c.what;
    }
}

// A tool that failed after its answer may have written part of the listing, or answered wrongly:
// whatever it printed, nothing of it is used.
TEST_F(PieceListingTest, AFailingEndFailsTheToolStepWhateverTheToolAnswered) {
    const std::string file = "x\ny\n512,PROD\n1501,h1\n";
    const struct {
        const char* output;
        int exit;
        const char* answer;
    } cases[] = {
        {"INFO listed\n", 139, "reported success"},
        {"ERROR==> No Oracle/RAC instances/Backupsets found\n", 2,
         "reported no instances or backup sets"},
        {"ERROR==> No backup jobs found for the criteria\n", 1, "reported no backup jobs"},
    };
    for (const auto& c : cases) {
        const std::string message =
            failure_of({{"output", c.output}, {"file", file}, {"exit", c.exit}});
        EXPECT_EQ(message.rfind(fmt::format("Quennix {} but ended with status {}, so its listing "
                                            "may be incomplete and is not used; its transcript "
                                            "is {}/Quennix_",
                                            c.answer, c.exit, JOB_RES_DIR),
                                0),
                  0u)
            << message;
        EXPECT_NE(
            log_text().find("ERROR:__main__:Encountered an error running Quennix\nERROR:__main__:" +
                            message + "\n"),
            std::string::npos)
            << c.output;
        EXPECT_EQ(log_text().find("Reading the Quennix output file"), std::string::npos);
    }
}

TEST_F(PieceListingTest, AToolThatCannotRunOrNeverAnswersFailsTheToolStep) {
    const std::string message = failure_of({{"output", "Segmentation fault\n"}, {"exit", 139}});
    EXPECT_NE(message.find("INFO"), std::string::npos) << message;  // names what was awaited
    EXPECT_NE(
        log_text().find("ERROR:__main__:Encountered an error running Quennix\nERROR:__main__:" +
                        message + "\n"),
        std::string::npos);
    ASSERT_EQ(transcripts().size(), 1u);  // keeps what was mirrored
    EXPECT_NE(read_text(JOB_RES_DIR + "/" + transcripts()[0]).find("Segmentation fault"),
              std::string::npos);

    // Without a job-results folder there is no transcript, and the tool is never started.
    fs::remove(record_path());
    JOB_RES_DIR = dir.file("missing");
    const std::string no_folder = failure_of({{"file", "x\ny\n1,P\n"}});
    EXPECT_NE(no_folder.find("Could not create " + JOB_RES_DIR), std::string::npos) << no_folder;
    EXPECT_FALSE(fs::exists(record_path()));
}

}  // namespace
}  // namespace pelicote
