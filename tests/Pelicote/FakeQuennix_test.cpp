// The agent tool's stand-in chooses its listing by the -si value; later stages rely on that.
#include <gtest/gtest.h>

#include <filesystem>

#include "FakeTools.h"
#include "TestSupport.h"

namespace pelicote::testing {
namespace {

TEST(FakeQuennix, ListingCommandPlaysTheCaseOfItsSidOrTheDefault) {
    TempDir tmp;
    const std::string record = tmp.file("runs.jsonl");
    const std::string tool = install_fake(
        tmp.path(), "Quennix", "fake_quennix",
        {{"record", record},
         {"getJobsBkpPieces",
          {{"default", {{"output", "ERROR==> No Oracle/RAC instances/Backupsets found\n"}}},
           {"by_sid",
            {{"ORCL", {{"output", "INFO listed\n"}, {"file", "a,b\r\n"}, {"exit", 3}}}}}}}});

    const auto listed =
        run_program({tool, "-getJobsBkpPieces", "-si", "ORCL", "-o", tmp.file("o.csv")});
    EXPECT_EQ(listed.out, "INFO listed\n");
    EXPECT_EQ(listed.status, 3);
    EXPECT_EQ(read_text(tmp.file("o.csv")), "a,b\r\n");

    const auto other =
        run_program({tool, "-getJobsBkpPieces", "-si", "OTHER", "-o", tmp.file("p.csv")});
    EXPECT_EQ(other.out, "ERROR==> No Oracle/RAC instances/Backupsets found\n");
    EXPECT_EQ(other.status, 0);
    EXPECT_FALSE(std::filesystem::exists(tmp.file("p.csv")));

    const auto runs = read_records(record);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1]["args"],
              nlohmann::json({"-getJobsBkpPieces", "-si", "OTHER", "-o", tmp.file("p.csv")}));
}

TEST(FakeQuennix, ListingFileCanBeCopiedFromAnotherFile) {
    TempDir tmp;
    write_text(tmp.file("listing.csv"), "x\r\ny\r\n42,DB\r\n");
    const std::string tool = install_fake(
        tmp.path(), "Quennix", "fake_quennix",
        {{"getJobsBkpPieces", {{"default", {{"file_from", tmp.file("listing.csv")}}}}}});
    write_text(tmp.file("o.csv"), "an earlier, longer listing left behind\r\n");

    EXPECT_EQ(run_program({tool, "-getJobsBkpPieces", "-si", "DB", "-o", tmp.file("o.csv")}).status,
              0);
    EXPECT_EQ(read_text(tmp.file("o.csv")), "x\r\ny\r\n42,DB\r\n");

    const auto missing =
        run_program({tool, "-getJobsBkpPieces", "-si", "DB", "-o", tmp.file("none/o.csv")});
    EXPECT_EQ(missing.status, 99);
}

}  // namespace
}  // namespace pelicote::testing
