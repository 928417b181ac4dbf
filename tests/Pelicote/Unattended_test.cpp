// The real binary on a simulated site, run as cron would run it: signals, a second run at the
// same time, the wrong user, a full disk.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>

#include <deque>
#include <filesystem>
#include <map>
#include <regex>

#include "FakeNexhold.h"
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
        s.catalog_pieces.push_back({sid + "_old_" + std::to_string(i), "2024-03-01 10:00:00", "U"});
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
    const int pid = run.pid();
    // Once RMAN has deleted a piece.
    auto transcript = [&] {
        for (const auto& entry : fs::recursive_directory_iterator(site.job_results_dir()))
            if (entry.path().filename() == "RMAN_ORCL1.out") return entry.path().string();
        return std::string();
    };
    EXPECT_TRUE(eventually([&] {
        return !transcript().empty() && contains(read_text(transcript()), "deleted backup piece");
    }));
    ::kill(run.pid(), SIGTERM);
    ProcessResult result = run.wait();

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
    EXPECT_TRUE(contains(log, "INFO:__main__:Pelicote finished with status 143 (pid " +
                                  std::to_string(pid) + "); summary "));
    // What RMAN printed up to its end, its last moment included, is counted.
    const std::string text = read_text(transcript());
    size_t deleted = 0;
    for (size_t at = text.find("deleted backup piece\n"); at != std::string::npos;
         at = text.find("deleted backup piece\n", at + 1))
        ++deleted;
    EXPECT_TRUE(contains(log, "ERROR:__main__:RMAN had confirmed the deletion of " +
                                  std::to_string(deleted) +
                                  " of the 100 pieces it was asked to delete when the run was "
                                  "interrupted; the Nexhold was not asked whether they are gone\n"))
        << log;
    // What is left, in its one job, beside the transcript.
    ASSERT_LT(deleted, 100u);
    const std::string left =
        read_text(fs::path(transcript()).parent_path() / "RMAN_ORCL1_not_deleted.csv");
    EXPECT_EQ(lines_of(left).size(), 2u) << left;
    EXPECT_EQ(std::count(left.begin(), left.end(), ','), static_cast<long>(1 + 100 - deleted))
        << left;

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

// The refusal of a run (pid `own`) that found the instance held by the run of pid `holder`.
std::string refusal(const SimSite& site, long holder, long own) {
    return "Another Pelicote run (pid " + std::to_string(holder) + ") is working on instance " +
           site.instance() + "; this run (pid " + std::to_string(own) + ") has stopped";
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The first run is held in its listing until the second has been refused, whatever the load.
TEST(Unattended, ASecondRunOnTheInstanceIsRefusedAndTheFirstCompletes) {
    SiteDescription description{.sources = {source_with("ORCL1", 50)}};
    description.hold_listing = true;
    SimSite site(std::move(description));
    const std::string argfile = site.write_argfile();
    BackgroundProgram first = site.start({"-f", argfile});
    const int first_pid = first.pid();
    ASSERT_TRUE(eventually([&] { return site.listing_held(); }));
    BackgroundProgram second = site.start({"-f", argfile});
    const int second_pid = second.pid();
    ProcessResult refused = second.wait();
    site.release_listing();
    ProcessResult done = first.wait();

    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, refusal(site, first_pid, second_pid) + "\n");
    EXPECT_TRUE(contains(read_text(site.log_file()),
                         "ERROR:__main__:" + refusal(site, first_pid, second_pid) + "\n"));
    EXPECT_EQ(done.status, 0) << done.out;
    EXPECT_TRUE(contains(done.out, "Source ORCL1: RMAN deleted 50 of 50 aged pieces in 1 job"));
    EXPECT_EQ(lines_of(read_text(site.rman_scripts())).size(), 5u) << "one script, run once";
}

// Refused runs once logged "started" before they tried the lock: each put its own frame
// records inside the frame of the run that held it.
TEST(Unattended, TwentyRunsAtOnceLeaveOneFrameAndNineteenOneLineRefusals) {
    SiteDescription description{.sources = {source_with("ORCL1", 3)}};
    description.hold_listing = true;
    SimSite site(std::move(description));
    const std::vector<std::string> argv = {PELICOTE_BINARY, "-f", site.write_argfile()};
    std::deque<BackgroundProgram> runs;
    for (int i = 0; i < 20; ++i) runs.emplace_back(argv, site.environment(), site.root());
    // The run that won waits in its listing until the other nineteen have been refused.
    ASSERT_TRUE(eventually(
        [&] {
            return site.listing_held() && fs::exists(site.log_file()) &&
                   count_of(read_text(site.log_file()), ") has stopped\n") == 19;
        },
        std::chrono::seconds(120)));
    site.release_listing();
    std::map<int, ProcessResult> results;
    for (auto& run : runs) {
        const int pid = run.pid();
        results[pid] = run.wait();
    }

    const std::string log = read_text(site.log_file());
    EXPECT_EQ(count_of(log, " started (pid "), 1u) << log;
    std::smatch started;
    ASSERT_TRUE(std::regex_search(log, started, std::regex(" started \\(pid (\\d+)\\)")));
    const int winner = std::stoi(started[1]);
    EXPECT_EQ(count_of(log, "INFO:__main__:Pelicote finished with status 0 (pid " +
                                std::to_string(winner) + "); summary "),
              1u);
    ASSERT_EQ(results.count(winner), 1u);
    EXPECT_EQ(results[winner].status, 0) << results[winner].out;
    for (const auto& [pid, result] : results) {
        if (pid == winner) continue;
        EXPECT_EQ(result.status, 1) << pid;
        EXPECT_EQ(result.out, refusal(site, winner, pid) + "\n");
        // Its refusal is the one record that names it.
        EXPECT_EQ(count_of(log, "(pid " + std::to_string(pid) + ")"), 1u) << pid;
        EXPECT_EQ(count_of(log, "ERROR:__main__:" + refusal(site, winner, pid) + "\n"), 1u);
    }
}

// The request itself has no limit short enough: the signal must end it.
TEST(Unattended, SigtermWhileTheNexholdNeverAnswersEndsTheRunWithinSeconds) {
    SilentListener silent;
    SiteDescription description{.sources = {source_with("ORCL1", 3)}};
    description.nexhold_address = silent.address();
    SimSite site(std::move(description));
    BackgroundProgram run = site.start({"-f", site.write_argfile(site.report_dir())});
    // The listener becomes readable once the run's connection is waiting in its queue.
    pollfd waiting{silent.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 60'000), 1) << "the run never connected";
    const auto signalled = std::chrono::steady_clock::now();
    ::kill(run.pid(), SIGTERM);
    ProcessResult result = run.wait();

    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(10));
    EXPECT_EQ(result.status, 143);
    EXPECT_TRUE(contains(read_text(site.log_file()),
                         "ERROR:__main__:Interrupted by signal 15 while passing the "
                         "authorization gate\n"))
        << read_text(site.log_file());
}

// The catalog's pieces arrive 500 rows at a time: a signal between two arrays ends the run
// there, before it goes on to the Nexhold's listing.
TEST(Unattended, SigtermWhileTheCatalogsPiecesArriveEndsTheRunBeforeTheListing) {
    SiteSource source = source_with("ORCL1", 3);
    for (int i = 0; i < 1200; ++i)
        source.catalog_pieces.push_back({"ORCL1_kept_" + std::to_string(i), "2024-03-01 10:00:00"});
    SimSite site({.sources = {source}});
    const fs::path oradata = fs::path(site.database_file("ORCL1")).parent_path();
    write_text((oradata / "hold_fetch").string(), "START_TIME >= ");
    BackgroundProgram run = site.start({"-f", site.write_argfile(site.report_dir())});
    ASSERT_TRUE(eventually([&] { return fs::exists(oradata / "fetch_held"); }))
        << "the catalog's pieces were never fetched";
    ::kill(run.pid(), SIGTERM);
    write_text((oradata / "release_fetch").string(), "");
    ProcessResult result = run.wait();

    EXPECT_EQ(result.status, 143);
    const std::string log = read_text(site.log_file());
    EXPECT_TRUE(contains(log,
                         "ERROR:__main__:Interrupted by signal 15 while working on source "
                         "ORCL1\n"))
        << log;
    EXPECT_FALSE(contains(log, "Gathering Dravelin backup pieces")) << log;
    EXPECT_TRUE(files_in(site.report_dir()).empty());
    EXPECT_TRUE(working_folders(site).empty());
}

// A signal that arrives before anything can be recorded: held back (blocked) while the program
// starts, it reaches the handler that the program's first line installs.
TEST(Unattended, ASigtermAtStartEndsTheRunWith143BeforeItsLogAndNamesNoLog) {
    SimSite site({.sources = {source_with("ORCL1", 3)}});
    sigset_t term, previous;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &previous), 0);
    BackgroundProgram run = site.start({"-f", site.write_argfile(site.report_dir())});
    ::kill(run.pid(), SIGTERM);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ProcessResult result = run.wait();

    EXPECT_EQ(result.status, 143);
    EXPECT_EQ(result.out, "Pelicote was interrupted by signal 15 while starting and has stopped\n");
    EXPECT_FALSE(fs::exists(site.log_file()));
    EXPECT_TRUE(working_folders(site).empty());
    EXPECT_TRUE(site.nexhold_requests().empty());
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

namespace {

// The last line of `text`, without its line end.
std::string last_line(const std::string& text) {
    const auto lines = lines_of(text);
    return lines.empty() ? std::string() : lines.back();
}

}  // namespace

// After the last source nothing waits for a signal any more: the catalog is closed, the working
// folder removed, "Script complete" printed. A signal there still ends the run as interrupted.
TEST(Unattended, ASignalAfterTheLastSourceStillGivesItsStatusAndTheLogSaysSo) {
    const std::pair<int, int> cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 143}};
    for (const auto& [signal, status] : cases) {
        SimSite site({.sources = {source_with("ORCL1", 3)}});
        const fs::path oradata = fs::path(site.database_file("ORCL1")).parent_path();
        write_text((oradata / "hold_detach").string(), "/RCAT.db");
        BackgroundProgram run = site.start({"-f", site.write_argfile(site.report_dir())});
        const int pid = run.pid();
        ASSERT_TRUE(eventually([&] { return fs::exists(oradata / "detach_held"); }))
            << "the catalog was never closed";
        ::kill(pid, signal);
        write_text((oradata / "release_detach").string(), "");
        ProcessResult result = run.wait();

        EXPECT_EQ(result.status, status) << signal;
        const std::string log = read_text(site.log_file());
        EXPECT_TRUE(contains(log, "ERROR:__main__:Interrupted by signal " + std::to_string(signal) +
                                      " while finishing the run\n"))
            << log;
        EXPECT_TRUE(last_line(log).starts_with("INFO:__main__:Pelicote finished with status " +
                                               std::to_string(status) + " (pid " +
                                               std::to_string(pid) + "); summary "))
            << last_line(log);
        EXPECT_EQ(last_line(result.out), "Pelicote was interrupted by signal " +
                                             std::to_string(signal) +
                                             " and has stopped; see its log");
    }
}

// A signal while the dynamic loader still starts the program, before any of its own code but
// the earliest: the preloaded library raises it, on cue.
TEST(Unattended, ASignalWhileTheProgramIsLoadedEndsTheRunWithItsStatus) {
    SimSite site({.sources = {source_with("ORCL1", 3)}});
    const char* asan = std::getenv("ASAN_OPTIONS");
    ProcessResult result =
        site.run({"-f", site.write_argfile(site.report_dir())}, {},
                 {"LD_PRELOAD=" + fake_program("libearly_sigterm.so"),
                  // A preloaded library comes before the sanitizer's runtime in an ASan build.
                  std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"});

    EXPECT_EQ(result.status, 143);
    EXPECT_EQ(result.out, "Pelicote was interrupted by signal 15 while starting and has stopped\n");
    EXPECT_FALSE(fs::exists(site.log_file()));
    EXPECT_TRUE(site.nexhold_requests().empty());
}

// A log that cannot take a record (/dev/full fails every write with ENOSPC): said once on
// standard error, no RMAN deletion starts, and the run does not end with 0.
TEST(Unattended, ALogThatCannotBeWrittenStartsNoDeletionAndFailsTheRun) {
    SimSite site({.sources = {source_with("ORCL1", 3)}});
    fs::create_symlink("/dev/full", site.log_file());
    ProcessResult result = site.run({"-f", site.write_argfile()});

    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.err, "Pelicote could not write to its log " + site.log_file() +
                              ": No space left on device. The log of this run is incomplete "
                              "from here on.\n");
    EXPECT_TRUE(contains(result.out, "Could not successfully complete source ORCL1"));
    EXPECT_FALSE(fs::exists(site.rman_record())) << "rman was started";

    // A report deletes nothing: it is written, yet the run's record is still not whole.
    ProcessResult report = site.run({"-f", site.write_argfile(site.report_dir())});
    EXPECT_EQ(report.status, 4);
    EXPECT_TRUE(contains(report.out, "Successfully completed source ORCL1"));
    EXPECT_EQ(files_in(site.report_dir()).size(), 1u);
}

// A catalog that never answers no longer holds the run, and with it the instance's lock: the
// call is given up at the call limit, the source fails, and the run ends.
TEST(Unattended, ACatalogThatNeverAnswersFailsTheSourceAtTheCallLimit) {
    SimSite site({.sources = {source_with("ORCL1", 3)}});
    const fs::path oradata = fs::path(site.database_file("ORCL1")).parent_path();
    write_text((oradata / "never_answer").string(), "FROM RC_BACKUP_PIECE");
    ProcessResult result = site.run({"-f", site.write_argfile(site.report_dir())});

    EXPECT_EQ(result.status, 3);
    EXPECT_TRUE(contains(result.out, "Could not successfully complete source ORCL1"));
    EXPECT_TRUE(contains(read_text(site.log_file()),
                         "(while fetching rows of the query on RC_BACKUP_PIECE): the database did "
                         "not answer within the call limit of 1800 s\n"));
    EXPECT_FALSE(fs::exists(oradata / "fetch_held")) << "the call waited for an answer";
}
