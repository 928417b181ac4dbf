// The real binary on a simulated site, run as cron would run it: signals, a second run at the
// same time, the wrong user, a full disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <filesystem>

#include "SimSite.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using namespace pelicote::testing;

namespace {

// A source with `aged` pieces the catalog no longer lists, in jobs of 100.
SiteSource source_with(const std::string& sid, int aged) {
    SiteSource s{.sid = sid, .instance_name = "inst_" + sid, .dbid = 1001};
    s.catalog_pieces = {{sid + "_keep", "2024-03-01 10:00:00"}};
    s.jobs = {{"800", {sid + "_keep"}}};
    for (int i = 0; i < aged; ++i) {
        if (i % 100 == 0) s.jobs.push_back({std::to_string(801 + i / 100), {}});
        s.jobs.back().handles.push_back(sid + "_old_" + std::to_string(i));
        s.catalog_pieces.push_back({sid + "_old_" + std::to_string(i), "2024-03-01 10:00:00", "X"});
    }
    return s;
}

// Every folder and file below `dir`, sorted.
std::vector<std::string> tree(const std::string& dir) {
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<std::string> working_folders(const SimSite& site) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(site.temp_dir()))
        if (entry.is_directory()) found.push_back(entry.path().string());
    return found;
}

// Sends `signal` to the run once its log holds `logged`; returns how the run ended.
ProcessResult signal_once_logged(const SimSite& site, BackgroundProgram& run,
                                 const std::string& logged, int signal) {
    const bool seen = eventually([&] {
        return fs::exists(site.log_file()) && contains(read_text(site.log_file()), logged);
    });
    EXPECT_TRUE(seen) << "the run never logged " << logged;
    ::kill(run.pid(), signal);
    return run.wait();
}

TEST(Unattended, SigtermWhileRmanDeletesStopsEverythingAndTheNextRunWorks) {
    SiteDescription description{.sources = {source_with("ORCL1", 100)}};
    description.rman_piece_delay_ms = 20;
    SimSite site(std::move(description));
    const std::string argfile = site.write_argfile();
    BackgroundProgram run = site.start({"-f", argfile});
    ProcessResult result = signal_once_logged(site, run, "Aging backup pieces", SIGTERM);

    EXPECT_EQ(result.status, 143);
    EXPECT_EQ(lines_of(result.out).size(), 1u) << result.out;
    EXPECT_TRUE(processes_mentioning(site.root()).empty()) << "a child outlived the run";
    EXPECT_TRUE(working_folders(site).empty());
    const std::string log = read_text(site.log_file());
    EXPECT_TRUE(contains(log,
                         "ERROR:__main__:Interrupted by signal 15 while RMAN was deleting "
                         "pieces for source ORCL1; its transcript is " +
                             site.job_results_dir()))
        << log;
    EXPECT_TRUE(contains(log, "INFO:__main__:Pelicote finished with status 143\n"));
    EXPECT_TRUE(contains(log, "ERROR:__main__:RMAN had confirmed the deletion of "));
    EXPECT_TRUE(contains(log,
                         " of the 100 pieces it was asked to delete when the run was "
                         "interrupted\n"))
        << log;

    // Job-results folders are named by the second: the next run starts in a later one.
    const auto now = std::time(nullptr);
    eventually([&] { return std::time(nullptr) != now; });
    ProcessResult again = site.run({"-f", argfile});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
}

TEST(Unattended, SigintDuringTheListingLeavesNoReportAndNoWorkingFolder) {
    SiteDescription description{.sources = {source_with("ORCL1", 3)}};
    description.listing_linger_ms = 10000;
    SimSite site(std::move(description));
    BackgroundProgram run = site.start({"-f", site.write_argfile(site.report_dir())});
    ProcessResult result = signal_once_logged(site, run, "Running Quennix", SIGINT);

    EXPECT_EQ(result.status, 130);
    EXPECT_TRUE(fs::is_empty(site.report_dir()));
    EXPECT_TRUE(working_folders(site).empty());
    EXPECT_TRUE(processes_mentioning(site.root()).empty());
    const std::string log = read_text(site.log_file());
    EXPECT_TRUE(contains(log,
                         "ERROR:__main__:Interrupted by signal 2 while Quennix was listing "
                         "the pieces of source ORCL1\n"))
        << log;
}

TEST(Unattended, ASecondRunOnTheInstanceIsRefusedAndTheFirstCompletes) {
    SiteDescription description{.sources = {source_with("ORCL1", 50)}};
    description.rman_piece_delay_ms = 20;
    SimSite site(std::move(description));
    const std::string argfile = site.write_argfile();
    BackgroundProgram first = site.start({"-f", argfile});
    ASSERT_TRUE(eventually([&] { return fs::exists(site.rman_scripts()); }));
    const int first_pid = first.pid();
    ProcessResult second = site.run({"-f", argfile});
    ProcessResult done = first.wait();

    const std::string refusal = "Another Pelicote run (pid " + std::to_string(first_pid) +
                                ") is working on instance " + site.instance();
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, refusal + "\n");
    EXPECT_TRUE(contains(read_text(site.log_file()), "ERROR:__main__:" + refusal + "\n"));
    EXPECT_EQ(done.status, 0) << done.out;
    EXPECT_TRUE(contains(done.out, "Source ORCL1: RMAN deleted 50 of 50 aged pieces in 1 job"));
    EXPECT_EQ(lines_of(read_text(site.rman_scripts())).size(), 6u) << "one script, run once";
}

TEST(Unattended, TheWrongUserLeavesNoTrace) {
    SimSite site({.sources = {source_with("ORCL1", 3)}});
    const std::vector<std::string> before = tree(site.root());
    ProcessResult result =
        site.run({"-f", site.write_argfile(site.report_dir())}, {}, {"LOGNAME=root"});

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "User not logged in as oracle\n");
    EXPECT_EQ(tree(site.root()), before) << "a file or folder was made, or a child ran";
    EXPECT_TRUE(site.nexhold_requests().empty());
}

TEST(Unattended, AMissingReportFolderEndsTheRunBeforeAnyChild) {
    SimSite site({.sources = {source_with("ORCL1", 3)}});
    const std::vector<std::string> before = tree(site.root());
    const std::string argfile = site.write_argfile(site.root() + "/no-such-folder");
    ProcessResult result = site.run({"-f", argfile});

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "The output folder " + site.root() +
                              "/no-such-folder does not exist or is not writable\n"
                              "Option 'outputdirectory' of " +
                              argfile + ": No such file or directory\n");
    EXPECT_EQ(tree(site.root()), before);
}

TEST(Unattended, AFullDiskLeavesNoReportUnderItsName) {
    SimSite site({.sources = {source_with("ORCL1", 3000)}});
    if (::mount("pelicote-test", site.report_dir().c_str(), "tmpfs", 0, "size=16k") != 0)
        GTEST_SKIP() << "cannot mount a small file system here (needs root): "
                     << std::strerror(errno);
    ProcessResult result = site.run({"-f", site.write_argfile(site.report_dir())});
    const std::vector<std::string> left = files_in(site.report_dir());
    ::umount(site.report_dir().c_str());

    EXPECT_EQ(result.status, 3);
    EXPECT_TRUE(contains(result.out, "Could not successfully complete source ORCL1"));
    EXPECT_TRUE(contains(result.out, "Sources: 0 completed, 1 failed\n"));
    EXPECT_TRUE(left.empty()) << left.front();
    EXPECT_TRUE(contains(read_text(site.log_file()), "ERROR:__main__:Could not write to file "));
}

}  // namespace
