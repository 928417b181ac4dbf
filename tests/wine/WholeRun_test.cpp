// Whole runs of the real pelicote.exe under wine, on a simulated site laid out for Windows:
// the registry's installation, the stand-in oci.dll reading the catalog and the source's control
// file, the agent tool, tnsping and rman as Windows console programs, the fake Nexhold over
// WinHTTP. Started by the Windows build's suite, which names its build folder in
// PELICOTE_WINDOWS_BUILD_DIR and its wine prefix in WINEPREFIX.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "WineSite.h"

namespace fs = std::filesystem;
using namespace pelicote::testing;

namespace {

std::string windows_build() {
    const char* dir = std::getenv("PELICOTE_WINDOWS_BUILD_DIR");
    return dir ? dir : "";
}

// Jobs 811 and 813 hold a piece each that the catalog no longer lists as available: it records
// both as UNAVAILABLE, which RMAN deletes. The source is named by a TNS alias, which tnsping
// resolves.
SiteDescription site_with_aged_pieces() {
    SiteSource s{.sid = "ORCL", .instance_name = "inst_orcl", .dbid = 1001};
    s.alias = true;
    s.password = "Zq7-source-SECRET";
    s.catalog_pieces = {{"ORCL_keep1", "2024-03-01 10:00:00"},
                        {"ORCL_keep2", "2024-03-02 10:00:00"},
                        {"ORCL_old1", "2024-03-01 10:00:00", "U"},
                        {"ORCL_old2", "2024-03-02 10:00:00", "U"}};
    s.jobs = {
        {"811", {"ORCL_keep1", "ORCL_old1"}}, {"812", {"ORCL_keep2"}}, {"813", {"ORCL_old2"}}};
    SiteDescription site{.sources = {s}};
    site.catalog_password = "Zq7-catalog-SECRET";
    return site;
}

std::string path_below(const std::string& dir, const std::string& name) {
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.path().filename() == name) return entry.path().string();
    return {};
}

// Every run ends with the same record and leaves only its lock in the Temp folder.
void expect_clean_end(const WineSite& site, int status) {
    const std::string log = read_text(site.log_file());
    EXPECT_TRUE(contains(log, "Pelicote finished with status " + std::to_string(status) + " (pid "))
        << log;
    EXPECT_FALSE(contains(log, "\r")) << "records end in a bare line feed";
    EXPECT_EQ(files_in(site.temp_dir()),
              std::vector<std::string>{"Pelicote_" + site.instance() + ".lock"})
        << "the working folder is removed";
    for (const std::string secret : {"Zq7-source-SECRET", "Zq7-catalog-SECRET"})
        EXPECT_FALSE(contains(log, secret)) << secret;
}

// What RMAN's repository records of the aged pieces of site_with_aged_pieces.
const std::string PREVIEW =
    "; RMAN records 2 as UNAVAILABLE (a prune would delete them), 0 as EXPIRED (RMAN would keep "
    "them), 0 not at all";

class WindowsWholeRun : public ::testing::Test {
  protected:
    void SetUp() override {
        if (windows_build().empty()) GTEST_SKIP() << "run by the Windows build's suite";
    }
};

TEST_F(WindowsWholeRun, ReportRunWritesTheAgedPiecesByJob) {
    WineSite site(site_with_aged_pieces(), windows_build());
    const ProcessResult run = site.run({"-f", site.write_argfile(site.report_dir())});

    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const auto reports = files_in(site.report_dir());
    ASSERT_EQ(reports.size(), 1u) << run.out << run.err;
    EXPECT_EQ(read_text(site.report_dir() + "/" + reports[0]),
              "JobID,PieceList\r\n811,ORCL_old1\r\n813,ORCL_old2\r\n");
    // Console lines end in CR LF, as a Windows program's do.
    EXPECT_EQ(lines_of(run.out),
              (std::vector<std::string>{"Source ORCL: 2 aged pieces in 2 jobs written to " +
                                            windows_path(site.report_dir() + "/" + reports[0]) +
                                            PREVIEW + "\r",
                                        "Successfully completed source ORCL\r",
                                        "Sources: 1 completed, 0 failed\r", "Script complete\r"}));
    // tnsping gave the connect descriptor, and its transcript stays with the job results.
    const auto results = files_in(site.job_results_dir());
    EXPECT_TRUE(std::any_of(results.begin(), results.end(), [](const std::string& name) {
        return name.starts_with("tnsping_");
    })) << ::testing::PrintToString(results);
    EXPECT_FALSE(fs::exists(site.rman_record())) << "report mode must not start rman";
    EXPECT_FALSE(site.nexhold_requests().empty());
    expect_clean_end(site, 0);
}

TEST_F(WindowsWholeRun, PruneRunDeletesTheAgedPiecesThroughRmanOnAWindowsChannel) {
    WineSite site(site_with_aged_pieces(), windows_build());
    const ProcessResult run = site.run({"-f", site.write_argfile()});

    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const std::string transcript = path_below(site.job_results_dir(), "RMAN_ORCL.out");
    ASSERT_FALSE(transcript.empty()) << run.out << run.err;
    EXPECT_EQ(lines_of(run.out),
              (std::vector<std::string>{
                  "Source ORCL: RMAN deleted 2 of 2 aged pieces in 2 jobs (transcript " +
                      windows_path(transcript) + ")\r",
                  "Successfully completed source ORCL\r", "Sources: 1 completed, 0 failed\r",
                  "Script complete\r"}));
    const std::string scripts = read_text(site.rman_scripts());
    for (const std::string aged : {"ORCL_old1", "ORCL_old2"})
        EXPECT_TRUE(contains(scripts, aged)) << scripts;
    for (const std::string kept : {"ORCL_keep1", "ORCL_keep2"})
        EXPECT_FALSE(contains(scripts, kept)) << scripts;
    // The channel's PARMS name no media-management library, only the instance and the token
    // file.
    for (const std::string& parameter :
         {std::string("ENV=("), "DvInstanceName=" + site.instance(),
          "DvJcmdTokenFile=" + windows_path(site.root() + "/token.txt")})
        EXPECT_TRUE(contains(scripts, parameter)) << parameter << " in " << scripts;
    EXPECT_FALSE(contains(scripts, "SBT_LIBRARY")) << scripts;
    // RMAN's transcript shows the deletions; the passwords it was given are not in it.
    const std::string rman_said = read_text(transcript);
    for (const std::string aged : {"ORCL_old1", "ORCL_old2"})
        EXPECT_TRUE(contains(rman_said, "backup piece handle=" + aged)) << rman_said;
    for (const std::string secret : {"Zq7-source-SECRET", "Zq7-catalog-SECRET"})
        EXPECT_FALSE(contains(rman_said, secret)) << secret;
    expect_clean_end(site, 0);
}

}  // namespace
