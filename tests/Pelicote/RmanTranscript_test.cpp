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

TEST(DeletionAccount, NamesRecordedHandlesOnceAndCountsEveryOccurrence) {
    JobMap jobs;
    jobs.put("811", {"a", "orphan", "b"});
    jobs.put("812", {"a", "c"});
    const AgedPieces aged = find_aged_pieces(jobs, [] { return TextList(); });
    const RepositorySplit split = split_by_repository(aged, TextList{"c", "b", "a"});
    EXPECT_EQ(split.named, (std::vector<std::string_view>{"a", "b", "c"}));
    ASSERT_EQ(split.unknown.size(), 1u);
    EXPECT_EQ(split.unknown[0], (JobRow{"811", {"orphan"}}));

    RmanReport report;
    report.confirmed = TextList{"a", "c"};
    const DeletionAccount account = account_deletions(aged, split.named, report);
    EXPECT_EQ(account.aged, 5u);
    EXPECT_EQ(account.deleted, 3u);  // "a" twice, "c" once
    EXPECT_EQ(account.unconfirmed, (std::vector<std::string_view>{"b"}));
}

}  // namespace
}  // namespace pelicote
