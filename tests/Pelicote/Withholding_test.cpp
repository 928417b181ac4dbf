// The real binary on a simulated site: a piece that RMAN still lists as available, in the
// catalog at any date or in the source's control file, is never deleted and never reported.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "SimSite.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using namespace pelicote::testing;

namespace {

const char* const FROM = "01/01/2024 00:00:00";
const char* const TO = "12/31/2024 23:59:59";

// ORCL1's Nexhold jobs, with every kind of piece:
//   in_keep      available in the catalog within the range
//   late_avail   available in the catalog, started after the range's end
//   early_avail  available in the catalog, started before the range's start
//   unavailable  in the catalog within the range, but UNAVAILABLE
//   ctl_only     available in the source's control file only
//   ctl_deleted  deleted in the control file
//   unknown      known to neither
SiteSource mixed_source() {
    SiteSource s;
    s.sid = "ORCL1";
    s.instance_name = "inst_orcl1";
    s.dbid = 1001;
    s.catalog_pieces = {{"in_keep", "2024-03-01 10:00:00"},
                        {"late_avail", "2025-02-01 10:00:00"},
                        {"early_avail", "2023-06-01 10:00:00"},
                        {"unavailable", "2024-03-05 10:00:00", "U"}};
    s.control_file_pieces = {{"ctl_only", ""}, {"ctl_deleted", "", "D"}};
    s.jobs = {{"811", {"in_keep", "late_avail", "unavailable", "ctl_only", "unknown"}},
              {"812", {"ctl_deleted", "early_avail"}}};
    return s;
}

SiteSource plain_source(const std::string& sid, std::int64_t dbid) {
    SiteSource s;
    s.sid = sid;
    s.instance_name = "inst_" + sid;
    s.dbid = dbid;
    s.catalog_pieces = {{sid + "_keep", "2024-03-01 10:00:00"},
                        {sid + "_old", "2024-03-01 10:00:00", "U"}};
    s.jobs = {{"901", {sid + "_keep", sid + "_old"}}};
    return s;
}

std::string only_report(const SimSite& site) {
    auto reports = files_in(site.report_dir());
    if (reports.size() != 1) return "reports: " + std::to_string(reports.size());
    return read_text(site.report_dir() + "/" + reports.front());
}

// The delete lines of every script that RMAN ran.
std::vector<std::string> delete_lines(const SimSite& site) {
    std::vector<std::string> found;
    for (const auto& line : lines_of(read_text(site.rman_scripts())))
        if (line.rfind("delete ", 0) == 0) found.push_back(line);
    return found;
}

struct Case {
    const char* name;
    bool prune;
    const char* from;
    const char* to;
    const char* withheld;  // the WARNING's text: the count and the handles
};

TEST(Withholding, AvailablePiecesAreNeverDeletedOrReported) {
    const Case cases[] = {
        {"report", false, FROM, TO,
         "3 pieces that RMAN still lists as available: "
         "late_avail, ctl_only, early_avail"},
        {"prune", true, FROM, TO,
         "3 pieces that RMAN still lists as available: "
         "late_avail, ctl_only, early_avail"},
        // A reversed range: the catalog's range list is empty, so every available piece
        // comes from the other dates.
        {"prune, reversed range", true, TO, FROM,
         "4 pieces that RMAN still lists as available: in_keep, late_avail, ctl_only, "
         "early_avail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimSite site({.sources = {mixed_source()}});
        ProcessResult result =
            site.run({"-f", site.write_argfile(c.prune ? "" : site.report_dir(), c.from, c.to)});

        EXPECT_EQ(result.status, 0) << result.err;
        const std::string numbers = lines_of(result.out).at(c.prune && c.from == TO ? 1 : 0);
        // In prune mode RMAN can delete only the unavailable piece: its repository has no record of
        // the other two.
        EXPECT_TRUE(numbers.starts_with(c.prune ? "Source ORCL1: RMAN deleted 1 of 3 aged pieces "
                                                  "in 2 jobs "
                                                : "Source ORCL1: 3 aged pieces in 2 jobs "))
            << numbers;
        EXPECT_TRUE(
            numbers.ends_with(std::string("; ") + c.withheld[0] + " withheld as still available"))
            << numbers;
        const std::string log = read_text(site.log_file());
        EXPECT_TRUE(contains(log, std::string("WARNING:__main__:Withheld ") + c.withheld + "\n"))
            << log;
        if (c.prune) {
            // The pieces unknown to RMAN are never named, and are left to the DBA by name.
            EXPECT_EQ(delete_lines(site),
                      (std::vector<std::string>{"delete noprompt backuppiece \"unavailable\";"}));
            EXPECT_TRUE(contains(log,
                                 "so RMAN cannot delete them: unknown, ctl_deleted; they "
                                 "are listed in "))
                << log;
            EXPECT_TRUE(contains(numbers, "; 2 unknown to RMAN, listed in ")) << numbers;
        } else {
            EXPECT_EQ(only_report(site),
                      "JobID,PieceList\r\n811,unavailable,unknown\r\n812,ctl_deleted\r\n");
        }
    }
}

TEST(Withholding, AReversedRangeIsAcceptedWithAWarning) {
    SimSite site({.sources = {plain_source("ORCL2", 1002)}});
    ProcessResult result = site.run({"-f", site.write_argfile(site.report_dir(), TO, FROM)});

    const char* warning =
        "Warning: fromdate is later than todate; the catalog lists no pieces in this range";
    EXPECT_EQ(result.status, 0) << result.err;
    ASSERT_FALSE(lines_of(result.out).empty());
    EXPECT_EQ(lines_of(result.out).front(), warning);
    EXPECT_TRUE(contains(read_text(site.log_file()), std::string("WARNING:__main__:") + warning));
    EXPECT_EQ(only_report(site), "JobID,PieceList\r\n901,ORCL2_old\r\n");
}

TEST(Withholding, AListingToolThatWritesNoFileNeverReusesAnotherSourcesListing) {
    SiteSource second = plain_source("ORCL3", 1003);
    second.listing = "NO_INSTANCES";
    SimSite site({.sources = {plain_source("ORCL2", 1002), second}});
    ProcessResult result = site.run({"-f", site.write_argfile({}, FROM, TO)});

    std::vector<std::string> lines = outcome_lines(result.out);
    ASSERT_EQ(lines.size(), 5u) << result.out;
    // The working folder is named by the second the run began.
    lines[2] = std::regex_replace(lines[2], std::regex(R"(/Pelicote_\d+/)"), "/Pelicote_N/");
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Successfully completed source ORCL2",
                         "Could not successfully complete source ORCL3. Check logs for more "
                         "information.",
                         reason_line(site, "Could not open " + site.temp_dir() +
                                               "/Pelicote_N/QuennixHandles.csv: No such file "
                                               "or directory"),
                         "Sources: 1 completed, 1 failed", "Script complete"}));
    EXPECT_EQ(delete_lines(site),
              (std::vector<std::string>{"delete noprompt backuppiece \"ORCL2_old\";"}));
    EXPECT_TRUE(contains(read_text(site.log_file()),
                         "ERROR:__main__:Problem opening output file from Quennix at "));
}

TEST(Withholding, AControlFileThatCannotBeReadFailsTheSourceBeforeRman) {
    SiteSource source = plain_source("ORCL2", 1002);
    source.control_file_readable = false;
    SimSite site({.sources = {source}});
    ProcessResult result = site.run({"-f", site.write_argfile({}, FROM, TO)});

    const std::vector<std::string> lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), 4u) << result.out;
    EXPECT_EQ(lines[0],
              "Could not successfully complete source ORCL2. Check logs for more information.");
    // The reason goes on with the stand-in client's words for the missing view.
    EXPECT_TRUE(
        lines[1].starts_with("Reason: Could not list the pieces that the control file of "
                             "database ORCL2 holds as available: ORA-00942: "))
        << lines[1];
    EXPECT_TRUE(lines[1].ends_with(" (log: " + site.log_file() + ")")) << lines[1];
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()),
              (std::vector<std::string>{"Sources: 0 completed, 1 failed", "Script complete"}));
    EXPECT_FALSE(fs::exists(site.rman_record())) << "rman must not start";
    EXPECT_TRUE(contains(read_text(site.log_file()),
                         "ERROR:OraConn:Could not list the pieces that the control file of "
                         "database ORCL2 holds as available\n"));
}

}  // namespace
