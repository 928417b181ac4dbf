// The real binary on a simulated site: a report is the preview of a prune, so its numbers line
// counts the aged pieces by what RMAN's repository records of them.
#include <gtest/gtest.h>

#include "SimSite.h"
#include "TestSupport.h"

using namespace pelicote::testing;

// ORCL1's jobs hold, besides a piece available before the range (withheld, not counted):
//   cat_u    UNAVAILABLE in the catalog, held by two jobs (each occurrence counts)
//   ctl_u    UNAVAILABLE in the control file only
//   cat_x    EXPIRED in the catalog
//   ctl_x    EXPIRED in the control file only
//   both     EXPIRED in the catalog, UNAVAILABLE in the control file: RMAN may keep it
//   theirs   UNAVAILABLE in the catalog, but of a namesake database
//   unknown  known to neither
TEST(ReportPreview, CountsTheAgedPiecesAsUnavailableExpiredOrUnrecorded) {
    SiteSource s{.sid = "ORCL1", .instance_name = "inst_orcl1", .dbid = 1001};
    s.catalog_pieces = {{"keep", "2019-03-01 10:00:00"},
                        {"cat_u", "2024-03-01 10:00:00", "U"},
                        {"cat_x", "2019-03-01 10:00:00", "X"},
                        {"both", "2024-03-01 10:00:00", "X"}};
    s.control_file_pieces = {{"ctl_u", "", "U"}, {"ctl_x", "", "X"}, {"both", "", "U"}};
    s.jobs = {{"811", {"keep", "cat_u", "ctl_u", "cat_x"}},
              {"812", {"cat_u", "ctl_x", "both", "theirs", "unknown"}}};
    SimSite site(
        {.sources = {s},
         .other_registrations = {{.dbid = 9001,
                                  .name = "ORCL1",
                                  .catalog_pieces = {{"theirs", "2024-03-01 10:00:00", "U"}}}}});
    const ProcessResult result = site.run({"-f", site.write_argfile(site.report_dir())});

    EXPECT_EQ(result.status, 0) << result.out << result.err;
    const auto reports = files_in(site.report_dir());
    ASSERT_EQ(reports.size(), 1u) << result.out;
    const std::string report = site.report_dir() + "/" + reports[0];
    const std::string numbers =
        "Source ORCL1: 8 aged pieces in 2 jobs written to " + report +
        "; RMAN records 3 as UNAVAILABLE (a prune would delete them), 3 as EXPIRED (RMAN would "
        "keep them), 2 not at all; 1 withheld as still available";
    EXPECT_EQ(lines_of(result.out).at(0), numbers);
    EXPECT_TRUE(contains(read_text(site.log_file()), "INFO:__main__:" + numbers + "\n"));
    // The report itself names every aged piece, whatever RMAN records of it.
    EXPECT_EQ(
        read_text(report),
        "JobID,PieceList\r\n811,cat_u,ctl_u,cat_x\r\n812,cat_u,ctl_x,both,theirs,unknown\r\n");
}

// Nothing aged: no report, and no question to RMAN's repository.
TEST(ReportPreview, ASourceWithoutAgedPiecesAsksTheRepositoryNothing) {
    SiteSource s{.sid = "ORCL1", .instance_name = "inst_orcl1", .dbid = 1001};
    s.catalog_pieces = {{"keep", "2019-03-01 10:00:00"}};
    s.jobs = {{"811", {"keep"}}};
    SimSite site({.sources = {s}});
    const ProcessResult result = site.run({"-f", site.write_argfile(site.report_dir())});

    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_TRUE(
        contains(result.out, "Source ORCL1: no aged pieces; 1 withheld as still available\n"))
        << result.out;
    EXPECT_FALSE(contains(read_text(site.log_file()), "STATUS = :")) << "no repository query";
}
