#include "Pelicote/RunSummary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "util/Error.h"

namespace pelicote {
namespace {

using nlohmann::json;
using testing::read_text;
using testing::TempDir;

RunSummary failed_run(std::string reason) {
    RunSummary summary;
    summary.exit_status = 3;
    summary.sources.push_back(SourceSummary{
        .name = "ORCL1", .outcome = SourceOutcome::failed, .reason = std::move(reason)});
    return summary;
}

TEST(RunSummaryFile, IsWrittenWholeUnderItsNameAndNothingElseStays) {
    TempDir dir;
    const std::string path = dir.file("Pelicote_summary.json");
    write_run_summary(path, failed_run("ORA-12514: TNS:listener does not currently know of it"));

    EXPECT_EQ(testing::files_in(dir.path()), std::vector<std::string>{"Pelicote_summary.json"});
    const json written = json::parse(read_text(path));
    EXPECT_EQ(written["sources"][0]["reason"],
              "ORA-12514: TNS:listener does not currently know of it");
    EXPECT_EQ(written["sources"][0]["outcome"], "failed");
}

TEST(RunSummaryFile, AFolderThatCannotTakeItFailsAndLeavesNothing) {
    TempDir dir;
    const std::string path = dir.file("gone/Pelicote_summary.json");
    EXPECT_THROW(write_run_summary(path, failed_run("x")), Error);
    EXPECT_FALSE(std::filesystem::exists(dir.file("gone")));
}

// A reason quotes what a database or a file name held; bytes that are not UTF-8 must not cost
// the monitor its file.
TEST(RunSummaryFile, TextThatIsNotUtf8StillGivesAFileThatJsonReadersTake) {
    const std::string text = summary_json(failed_run("Could not open /backup/\xff\xfe.csv"));
    const json parsed = json::parse(text);
    EXPECT_TRUE(
        parsed["sources"][0]["reason"].get<std::string>().starts_with("Could not open /backup/"));
}

}  // namespace
}  // namespace pelicote
