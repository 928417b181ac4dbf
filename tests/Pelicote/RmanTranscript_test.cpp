#include "Pelicote/prune/RmanTranscript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Pelicote/prune/DeletionAccount.h"
#include "TestSupport.h"
#include "util/Error.h"

namespace pelicote {
namespace {

std::vector<std::string> strings(const TextList& list) {
    return {list.begin(), list.end()};
}

RmanReport read(const std::string& text) {
    testing::TempDir dir;
    testing::write_text(dir.file("t.out"), text);
    return read_rman_transcript(dir.file("t.out"));
}

TEST(RmanTranscript, OnlyAHandleLineRightAfterDeletedBackupPieceConfirms) {
    const RmanReport report = read(
        "RMAN> run{\r\n"
        "changed backup piece unavailable\r\n"
        "backup piece handle=changed_only RECID=1 STAMP=2\r\n"
        "deleted backup piece\r\n"
        "backup piece handle=a b RECID=3 STAMP=4\r\n"
        "deleted backup piece\n"
        "\n"
        "backup piece handle=after_blank RECID=5 STAMP=6\n"
        "  deleted backup piece  \n"
        "  backup piece handle=x RECID=y RECID=7 STAMP=8\n"
        "deleted backup piece\n"
        "backup piece handle=no_record_numbers\n"
        "Deleted 2 objects\n");
    EXPECT_EQ(strings(report.confirmed), (std::vector<std::string>{"a b", "x RECID=y"}));
    EXPECT_TRUE(report.messages.empty());
}

TEST(RmanTranscript, KeepsTheFirstRmanAndOraLinesAndCountsTheRest) {
    std::string text = "  RMAN-00571: ===\r\nORA-19509: failed\nnot RMAN-1\n";
    for (size_t i = 0; i < RmanReport::MESSAGES_KEPT; ++i) text += "RMAN-03009: more\n";
    const RmanReport report = read(text);
    ASSERT_EQ(report.messages.size(), RmanReport::MESSAGES_KEPT);
    EXPECT_EQ(report.messages[0], "RMAN-00571: ===");
    EXPECT_EQ(report.messages[1], "ORA-19509: failed");
    EXPECT_EQ(report.messages_left_out, 2u);
    EXPECT_THROW(read_rman_transcript("/no/such/transcript"), Error);
}

// Only RMAN's own lines count, in pieces of any size; its echo of a script and a last line
// cut off confirm nothing.
TEST(RmanTranscript, ReadsRmansOwnLinesAsTheyComeAndNotItsEcho) {
    const std::string output =
        "\nRMAN> run{\n"
        "3> delete noprompt backuppiece \"deleted backup piece\", \"k 1\";\n"
        "4> }\n"
        "deleted backup piece\n"
        "backup piece handle=deleted backup piece RECID=1 STAMP=2\n"
        "RMAN-06207: WARNING: 1 objects could not be deleted for SBT_TAPE channel(s) due\n"
        "RMAN-06214: Backup Piece    k 1\n"
        "RMAN-06214: Datafile Copy   not_a_piece\n"
        "deleted backup piece\n"
        "backup piece handle=cut RECID=3 STA";
    for (size_t size : {size_t{1}, size_t{7}, output.size()}) {
        RmanTranscriptReader reader;
        for (size_t at = 0; at < output.size(); at += size) reader.feed(output.substr(at, size));
        const RmanReport report = reader.take();
        EXPECT_EQ(strings(report.confirmed), (std::vector<std::string>{"deleted backup piece"}))
            << size;
        EXPECT_EQ(strings(report.kept), (std::vector<std::string>{"k 1"})) << size;
        EXPECT_EQ(report.messages.size(), 3u) << size;
    }
}

TEST(DeletionAccount, NamesRecordedHandlesOnceAndCountsEveryOccurrence) {
    JobMap jobs;
    jobs.put("811", {"a", "orphan", "b", "k"});
    jobs.put("812", {"a", "c", "s"});
    const AgedPieces aged = find_aged_pieces(jobs, [] { return TextList(); });
    const RepositorySplit split = split_by_repository(aged, TextList{"c", "b", "a", "k", "s"});
    EXPECT_EQ(split.named, (std::vector<std::string_view>{"a", "b", "k", "c", "s"}));
    ASSERT_EQ(split.unknown.size(), 1u);
    EXPECT_EQ(split.unknown[0], (JobRow{"811", {"orphan"}}));

    // RMAN confirmed a, c and s, and kept k; the Nexhold still lists s.
    RmanReport report;
    report.confirmed = TextList{"a", "c", "s"};
    report.kept = TextList{"k"};
    const TextList still{"s"};
    const DeletionAccount proven = account_deletions(aged, split, report, StringSet(still));
    EXPECT_EQ(proven.aged, 7u);
    EXPECT_EQ(proven.confirmed, 4u);  // "a" twice
    EXPECT_EQ(proven.deleted, 3u);
    EXPECT_TRUE(proven.proven);
    EXPECT_EQ(proven.kept, (std::vector<JobRow>{{"811", {"k"}}}));
    EXPECT_EQ(proven.unknown, split.unknown);
    EXPECT_EQ(proven.not_deleted, (std::vector<JobRow>{{"811", {"b"}}, {"812", {"s"}}}));
    EXPECT_EQ(proven.contradicted, (std::vector<std::string_view>{"s"}));

    // Without the Nexhold nothing RMAN confirmed counts.
    const DeletionAccount unproven = account_deletions(aged, split, report, std::nullopt);
    EXPECT_EQ(unproven.confirmed, 4u);
    EXPECT_EQ(unproven.deleted, 0u);
    EXPECT_FALSE(unproven.proven);
    EXPECT_EQ(unproven.not_deleted,
              (std::vector<JobRow>{{"811", {"a", "b"}}, {"812", {"a", "c", "s"}}}));
}

}  // namespace
}  // namespace pelicote
