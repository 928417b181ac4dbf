// The real pelicote binary run on a simulated site: every outside program, the Nexhold and the
// databases are fakes, the program is not changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "FakeTools.h"
#include "SimOracle.h"
#include "SimSite.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using namespace pelicote::testing;

namespace {

SiteSource source(const std::string& sid, std::int64_t dbid) {
    SiteSource s;
    s.sid = sid;
    s.instance_name = "inst_" + sid;
    s.dbid = dbid;
    return s;
}

// A source whose Nexhold jobs hold two pieces the catalog no longer lists as available: it
// records one as EXPIRED, the other as UNAVAILABLE.
SiteSource source_with_aged_pieces(const std::string& sid, std::int64_t dbid) {
    SiteSource s = source(sid, dbid);
    s.catalog_pieces = {{sid + "_keep1", "2024-03-01 10:00:00"},
                        {sid + "_keep2", "2024-03-02 10:00:00"},
                        {sid + "_old1", "2024-03-01 10:00:00", "X"},
                        {sid + "_old2", "2024-03-02 10:00:00", "U"}};
    s.jobs = {{"811", {sid + "_keep1", sid + "_old1"}},
              {"812", {sid + "_keep2"}},
              {"813", {sid + "_old2"}}};
    return s;
}

// The path of the file named `name` below `dir`, or "" when there is none.
std::string path_below(const std::string& dir, const std::string& name) {
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.path().filename() == name) return entry.path().string();
    return {};
}

// The name of the one job-results folder of the site's runs.
std::string run_folder(const SimSite& site) {
    const auto runs = fs::path(site.job_results_dir()) / "DV_JobResults/2/0/Pelicote";
    return fs::directory_iterator(runs)->path().filename().string();
}

// What a run leaves in the installation's Temp folder: its lock file, no working folder.
std::vector<std::string> only_the_run_lock(const SimSite& site) {
    return {"Pelicote_" + site.instance() + ".lock"};
}

}  // namespace

TEST(EndToEnd, ReportRunWritesOneReportPerSourceWithAgedPieces) {
    SimSite site({.sources = {source_with_aged_pieces("ORCL1", 1001),
                              source_with_aged_pieces("ORCL2", 1002)}});
    ProcessResult result = site.run({"-f", site.write_argfile(site.report_dir())});

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    auto reports = files_in(site.report_dir());
    ASSERT_EQ(reports.size(), 2u);  // sorted: ORCL1's first
    // Each source's numbers line also tells what a prune would do: RMAN's repository records
    // one aged piece as UNAVAILABLE, the other as EXPIRED.
    const std::string preview =
        "; RMAN records 1 as UNAVAILABLE (a prune would delete them), 1 as EXPIRED (RMAN would "
        "keep them), 0 not at all";
    EXPECT_EQ(lines_of(result.out),
              (std::vector<std::string>{"Source ORCL1: 2 aged pieces in 2 jobs written to " +
                                            site.report_dir() + "/" + reports[0] + preview,
                                        "Successfully completed source ORCL1",
                                        "Source ORCL2: 2 aged pieces in 2 jobs written to " +
                                            site.report_dir() + "/" + reports[1] + preview,
                                        "Successfully completed source ORCL2",
                                        "Sources: 2 completed, 0 failed", "Script complete"}));
    for (const std::string sid : {"ORCL1", "ORCL2"}) {
        auto it = std::find_if(reports.begin(), reports.end(), [&](const std::string& name) {
            return name.rfind("Pelicote_" + sid + "_", 0) == 0;
        });
        ASSERT_NE(it, reports.end()) << sid;
        EXPECT_EQ(read_text(site.report_dir() + "/" + *it),
                  "JobID,PieceList\r\n811," + sid + "_old1\r\n813," + sid + "_old2\r\n");
    }
    EXPECT_FALSE(fs::exists(site.rman_record())) << "report mode must not start rman";
    EXPECT_EQ(files_in(site.temp_dir()), only_the_run_lock(site))
        << "the working folder is removed";
}

TEST(EndToEnd, PruneRunDeletesAgedPiecesThroughRmanAndKeepsPasswordsSecret) {
    SiteDescription description{.sources = {source_with_aged_pieces("ORCL1", 1001),
                                            source_with_aged_pieces("ORCL2", 1002)}};
    description.sources[0].password = "Zq7-first-SECRET";
    description.sources[1].password = "Zq7-second-SECRET";
    description.catalog_password = "Zq7-catalog-SECRET";
    SimSite site(std::move(description));
    // The site's own tape channel, which its regular backups use.
    const std::pair<std::string, std::string> site_channel{
        "configure channel device type 'sbt_tape'",
        "configure channel device type 'sbt_tape' parms 'ENV=(POLICY=nightly)'"};
    set_rman_configuration(site.database_file("ORCL1"), site_channel.first, site_channel.second);
    ProcessResult result = site.run({"-f", site.write_argfile()});

    EXPECT_EQ(rman_configuration(site.database_file("ORCL1")),
              (std::vector<std::pair<std::string, std::string>>{site_channel}));
    EXPECT_EQ(result.status, 0) << result.err;
    // RMAN deletes the UNAVAILABLE piece and keeps the EXPIRED one it finds on the media.
    auto numbers = [&](const std::string& sid) {
        return "Source " + sid + ": RMAN deleted 1 of 2 aged pieces in 2 jobs (transcript " +
               path_below(site.job_results_dir(), "RMAN_" + sid + ".out") +
               "); 1 kept by RMAN, listed in " +
               path_below(site.job_results_dir(), "RMAN_" + sid + "_kept.csv");
    };
    EXPECT_EQ(lines_of(result.out),
              (std::vector<std::string>{numbers("ORCL1"), "Successfully completed source ORCL1",
                                        numbers("ORCL2"), "Successfully completed source ORCL2",
                                        "Sources: 2 completed, 0 failed", "Script complete"}));
    std::string scripts = read_text(site.rman_scripts());
    EXPECT_TRUE(contains(scripts, "delete noprompt backuppiece \"ORCL1_old1\", \"ORCL1_old2\";\n"));
    EXPECT_TRUE(contains(scripts, "delete noprompt backuppiece \"ORCL2_old1\", \"ORCL2_old2\";\n"));
    EXPECT_FALSE(contains(scripts, "change"));
    auto results = files_in(site.job_results_dir());
    EXPECT_TRUE(std::count(results.begin(), results.end(), "RMAN_ORCL1.out") == 1);
    EXPECT_TRUE(std::count(results.begin(), results.end(), "RMAN_ORCL2.out") == 1);

    // Each source's runs of the agent tool (its Oracle homes, its listing before and after RMAN)
    // keep their own transcripts, though the sources follow one another within a second.
    std::vector<std::string> listings;
    int quennix_transcripts = 0;
    for (const auto& entry : fs::recursive_directory_iterator(site.job_results_dir())) {
        if (!entry.path().filename().string().starts_with("Quennix_")) continue;
        ++quennix_transcripts;
        const std::string text = read_text(entry.path().string());
        for (const std::string sid : {"ORCL1", "ORCL2"})
            if (contains(text, "-getJobsBkpPieces") && contains(text, " -si " + sid + " "))
                listings.push_back(sid);
    }
    EXPECT_EQ(quennix_transcripts, 6);
    std::sort(listings.begin(), listings.end());
    EXPECT_EQ(listings, (std::vector<std::string>{"ORCL1", "ORCL1", "ORCL2", "ORCL2"}));

    std::string log = read_text(site.log_file());
    EXPECT_TRUE(
        contains(without_time_marks(log), "INFO:__main__:Successfully completed source ORCL2\n"));
    for (const std::string secret :
         {"Zq7-first-SECRET", "Zq7-second-SECRET", "Zq7-catalog-SECRET"}) {
        EXPECT_FALSE(contains(result.out, secret));
        EXPECT_FALSE(contains(result.err, secret));
        for (const auto& file : site.files())
            EXPECT_FALSE(contains(read_text(file), secret)) << secret << " in " << file;
    }
}

TEST(EndToEnd, EverySourceFailingStillEndsTheRunCleanly) {
    SiteSource unreachable = source("GONE1", 2001);
    unreachable.reachable = false;
    SiteSource unregistered = source("GONE2", 2002);
    unregistered.registered = false;
    SimSite site({.sources = {unreachable, unregistered}});
    ProcessResult result = site.run({"-f", site.write_argfile(site.report_dir())});

    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(lines_of(result.out),
              (std::vector<std::string>{
                  "Could not successfully complete source GONE1. Check logs for more information.",
                  reason_line(site,
                              "ORA-12514: TNS:listener does not currently know of service "
                              "requested in connect descriptor (while attaching to "
                              "dbhost01:1521/GONE1)"),
                  "Could not successfully complete source GONE2. Check logs for more information.",
                  reason_line(site, "Source registration with the catalog could not be verified"),
                  "Sources: 0 completed, 2 failed", "Script complete"}));
    std::string log = read_text(site.log_file());
    EXPECT_TRUE(contains(log, "ORA-12514"));
    EXPECT_TRUE(contains(
        log, "ERROR:__main__:Source registration with the catalog could not be verified\n"));
}

TEST(EndToEnd, SourceWithoutJobsIsReportedAndTheNextSourceRuns) {
    SiteSource empty = source("EMPTY", 3001);
    empty.listing = "NO_JOBS";
    SimSite site({.sources = {empty, source_with_aged_pieces("ORCL1", 1001)}});
    ProcessResult result = site.run({"-f", site.write_argfile(site.report_dir())});

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(outcome_lines(result.out),
              (std::vector<std::string>{"No jobs to age for source EMPTY",
                                        "Successfully completed source ORCL1",
                                        "Sources: 2 completed, 0 failed", "Script complete"}));
}

TEST(EndToEnd, DbidOfTheListingMustMatchTheCatalog) {
    SiteSource match = source_with_aged_pieces("MATCH", 12345);
    match.listing_dbid = "12345";
    SiteSource mismatch = source_with_aged_pieces("OTHER", 12346);
    mismatch.listing_dbid = "012346";  // same number, other text
    SimSite site({.sources = {match, mismatch}});
    ProcessResult result = site.run({"-f", site.write_argfile(site.report_dir())});

    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(outcome_lines(result.out),
              (std::vector<std::string>{
                  "Successfully completed source MATCH",
                  "Could not successfully complete source OTHER. Check logs for more information.",
                  reason_line(site, "DBID of source OTHER does not match Dravelin DBID"),
                  "Sources: 1 completed, 1 failed", "Script complete"}));
    EXPECT_TRUE(contains(read_text(site.log_file()),
                         "ERROR:__main__:DBID of source OTHER does not match Dravelin DBID\n"));
}

TEST(EndToEnd, RacSourceIsVerifiedWithTheNexholdAndSkipsTheDbidCheck) {
    SiteSource rac = source_with_aged_pieces("RACDB", 4001);
    rac.rac = true;
    rac.instance_name = "RACDB1";
    rac.registered = true;
    rac.listing_dbid = "999";  // would not match: a RAC source is not compared
    SiteSource unknown_rac = source_with_aged_pieces("RACX", 4002);
    unknown_rac.rac = true;
    unknown_rac.instance_name = "racx1";
    SiteDescription description{.sources = {rac, unknown_rac}};
    description.rac_instances = {"racdb1"};
    SimSite site(std::move(description));
    ProcessResult result = site.run({"-f", site.write_argfile(site.report_dir())});

    EXPECT_EQ(outcome_lines(result.out),
              (std::vector<std::string>{
                  "Successfully completed source RACDB",
                  "Could not successfully complete source RACX. Check logs for more information.",
                  reason_line(site, "Source registration with the catalog could not be verified"),
                  "Sources: 1 completed, 1 failed", "Script complete"}));
    size_t rac_requests = 0;
    for (const auto& request : site.nexhold_requests())
        rac_requests += contains(request.dump(), "App_GetAssociatedDBInstanceListReq");
    EXPECT_EQ(rac_requests, 2u);
}

TEST(EndToEnd, PromptModeMenuExitEndsTheRunBeforeTheNextSource) {
    SimSite site({.sources = {source_with_aged_pieces("ORCL1", 1001),
                              source_with_aged_pieces("ORCL2", 1002)}});
    ProcessResult result = site.run({}, site.prompt_answers() + "0\n");

    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(contains(result.out,
                         "Select one of the following options to continue\n\n"
                         "1. Remove aged backups from Dravelin storage policy copies\n"
                         "2. Generate CSV file of aged backup jobs and pieces\n"
                         "0. Exit\n\nEnter your choice [0-2]: "));
    EXPECT_FALSE(contains(result.out, "Script complete"));
    EXPECT_FALSE(contains(read_text(site.log_file()), "source ORCL2"));
}

// "0. Exit" ends the run at once, but a source that failed before it is not forgotten.
TEST(EndToEnd, PromptModeMenuExitAfterAFailedSourceEndsWithStatus3) {
    SiteSource legacy = source("LEGACY", 1003);
    legacy.registered = false;
    SimSite site({.sources = {legacy, source_with_aged_pieces("ORCL2", 1002)}});
    ProcessResult result = site.run({}, site.prompt_answers() + "0\n");

    EXPECT_EQ(result.status, 3) << result.out;
    EXPECT_TRUE(contains(result.out, "Could not successfully complete source LEGACY."));
    EXPECT_TRUE(contains(result.out, "0. Exit\n\nEnter your choice [0-2]: "));
    EXPECT_FALSE(contains(result.out, "Script complete"));
    const std::string log = read_text(site.log_file());
    EXPECT_TRUE(contains(log, "INFO:__main__:Exit chosen at the menu after 1 source failed\n"));
    EXPECT_TRUE(contains(log, "INFO:__main__:Pelicote finished with status 3 (pid ")) << log;
}

TEST(EndToEnd, PromptModeAsksTheMenuForEverySource) {
    SimSite site({.sources = {source_with_aged_pieces("ORCL1", 1001),
                              source_with_aged_pieces("ORCL2", 1002)}});
    ProcessResult result =
        site.run({}, site.prompt_answers() + "2\n" + site.report_dir() + "\n1\n");

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(contains(result.out, "Successfully completed source ORCL1\n"));
    EXPECT_TRUE(contains(result.out,
                         "Successfully completed source ORCL2\n"
                         "Sources: 2 completed, 0 failed\nScript complete\n"));
    EXPECT_EQ(files_in(site.report_dir()).size(), 1u);
    EXPECT_TRUE(contains(read_text(site.rman_scripts()), "ORCL2_old1"));
}

TEST(EndToEnd, RefusedAuthorizationEndsTheRunBeforeTheCatalog) {
    SiteDescription description{.sources = {source_with_aged_pieces("ORCL1", 1001)}};
    description.delete_permission = false;
    SimSite site(std::move(description));
    ProcessResult result = site.run({"-f", site.write_argfile(site.report_dir())});

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "User does not meet required permissions\n");
    EXPECT_TRUE(contains(read_text(site.log_file()),
                         "ERROR:__main__:User does not meet required permissions\n"));
    EXPECT_FALSE(fs::exists(site.oracle_trace()) &&
                 contains(read_text(site.oracle_trace()), "attach"));
}

TEST(EndToEnd, WrongLoginNameIsRefused) {
    SiteDescription description{.sources = {source_with_aged_pieces("ORCL1", 1001)}};
    description.login_name = "Oracle";
    SimSite site(std::move(description));
    ProcessResult result = site.run({"-f", site.write_argfile(site.report_dir())});

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "User not logged in as oracle\n");
    EXPECT_TRUE(site.nexhold_requests().empty());
}

TEST(EndToEnd, WorkingFolderThatCannotBeRemovedIsLoggedAndTheRunCompletes) {
    SiteDescription description{.sources = {source_with_aged_pieces("ORCL1", 1001)}};
    description.hold_listing = true;
    SimSite site(std::move(description));
    BackgroundProgram run = site.start({"-f", site.write_argfile(site.report_dir())});
    // While the run waits in its listing, its working folder gets a file that not even root may
    // remove.
    ASSERT_TRUE(eventually([&] { return site.listing_held(); }));
    std::string pinned;
    for (const auto& entry : fs::directory_iterator(site.temp_dir()))
        if (entry.is_directory()) pinned = entry.path().string() + "/pinned";
    ASSERT_FALSE(pinned.empty());
    write_text(pinned, "x");
    const bool immutable = run_program({"/usr/bin/chattr", "+i", pinned}).status == 0;
    site.release_listing();
    ProcessResult result = run.wait();
    run_program({"/usr/bin/chattr", "-i", pinned});
    if (!immutable) GTEST_SKIP() << "this file system cannot make a file immutable";

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(outcome_lines(result.out),
              (std::vector<std::string>{"Successfully completed source ORCL1",
                                        "Sources: 1 completed, 0 failed", "Script complete"}));
    EXPECT_TRUE(contains(read_text(site.log_file()),
                         "ERROR:__main__:Unable to remove working directory\n"));
}

// A tool that crashes after its success line leaves a listing cut short: what it lacks would
// look aged, and a handle cut in two would reach RMAN.
TEST(EndToEnd, AListingToolThatFailsAfterItsSuccessLineFailsItsSourceOnly) {
    for (const bool prune : {true, false}) {
        SiteSource crashing = source_with_aged_pieces("ORCL1", 1001);
        crashing.listing = "CRASH";
        SimSite site({.sources = {crashing, source_with_aged_pieces("ORCL2", 1002)}});
        ProcessResult result = site.run({"-f", site.write_argfile(prune ? "" : site.report_dir())});

        EXPECT_EQ(result.status, 3) << result.out;
        std::vector<std::string> lines = outcome_lines(result.out);
        ASSERT_EQ(lines.size(), 5u) << result.out;
        lines[1] = std::regex_replace(lines[1], std::regex(R"(/Quennix_\d+\.out)"), "/Quennix.out");
        EXPECT_EQ(lines,
                  (std::vector<std::string>{
                      "Could not successfully complete source ORCL1. Check logs for more "
                      "information.",
                      reason_line(site,
                                  "Quennix reported success but ended with status 139, so its "
                                  "listing may be incomplete and is not used; its transcript is " +
                                      site.job_results_dir() + "/DV_JobResults/2/0/Pelicote/" +
                                      run_folder(site) + "/Quennix.out"),
                      "Successfully completed source ORCL2", "Sources: 1 completed, 1 failed",
                      "Script complete"}));
        EXPECT_TRUE(contains(read_text(site.log_file()),
                             "ERROR:__main__:Quennix reported success but ended with status 139, "
                             "so its listing may be incomplete and is not used; its transcript "
                             "is " +
                                 site.job_results_dir()));
        if (prune) {
            EXPECT_FALSE(contains(read_text(site.rman_scripts()), "ORCL1"));
            EXPECT_TRUE(contains(read_text(site.rman_scripts()), "ORCL2_old1"));
        } else {
            const auto reports = files_in(site.report_dir());
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_TRUE(contains(reports[0], "ORCL2")) << reports[0];
        }
    }
}

// What a real Oracle client does differently from the stand-in's defaults: each case would fail
// if Pelicote relied on NLS_LANG, on the unversioned library name, or sent a quoted password
// with its quotes.
TEST(EndToEnd, ANonAsciiHandleTheCatalogListsIsNotAgedWhateverNlsLang) {
    for (const std::string nls_lang : {"", "AMERICAN_AMERICA.US7ASCII"}) {
        SiteSource s = source("ORCL1", 1001);
        s.catalog_pieces = {{"r\xC3\xA9sum\xC3\xA9_1", "2024-03-01 10:00:00"}};  // résumé_1
        s.jobs = {{"811", {"r\xC3\xA9sum\xC3\xA9_1", "ORCL1_old1"}}};
        SiteDescription description{.sources = {s}};
        if (!nls_lang.empty()) description.environment = {"NLS_LANG=" + nls_lang};
        SimSite site(std::move(description));
        ProcessResult result = site.run({"-f", site.write_argfile(site.report_dir())});

        EXPECT_EQ(result.status, 0) << nls_lang << result.err;
        auto reports = files_in(site.report_dir());
        ASSERT_EQ(reports.size(), 1u) << nls_lang;
        EXPECT_EQ(read_text(site.report_dir() + "/" + reports[0]),
                  "JobID,PieceList\r\n811,ORCL1_old1\r\n")
            << nls_lang;
    }
}

TEST(EndToEnd, AGermanClientSelectsTheCatalogsPiecesOfAMarchRange) {
    SiteDescription description{.sources = {source_with_aged_pieces("ORCL1", 1001)}};
    description.environment = {"NLS_LANG=GERMAN_GERMANY.AL32UTF8"};
    SimSite site(std::move(description));
    ProcessResult result =
        site.run({"-f", site.write_argfile(site.report_dir(), "03/01/2024 00:00:00",
                                           "03/31/2024 23:59:59")});

    EXPECT_EQ(outcome_lines(result.out),
              (std::vector<std::string>{"Successfully completed source ORCL1",
                                        "Sources: 1 completed, 0 failed", "Script complete"}))
        << read_text(site.log_file());
    auto reports = files_in(site.report_dir());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(read_text(site.report_dir() + "/" + reports[0]),
              "JobID,PieceList\r\n811,ORCL1_old1\r\n813,ORCL1_old2\r\n");
}

TEST(EndToEnd, AnInstantClientWithOnlyAVersionedLibraryIsFound) {
    SiteDescription description{.sources = {source_with_aged_pieces("ORCL1", 1001)}};
    description.instant_client = true;
    SimSite site(std::move(description));
    ProcessResult result = site.run({"-f", site.write_argfile(site.report_dir())});

    EXPECT_EQ(outcome_lines(result.out),
              (std::vector<std::string>{"Successfully completed source ORCL1",
                                        "Sources: 1 completed, 0 failed", "Script complete"}))
        << result.err << read_text(site.log_file());
    EXPECT_EQ(files_in(site.report_dir()).size(), 1u);
}

// RMAN ignores the media manager's refusal for an UNAVAILABLE piece and says "deleted"; the
// Nexhold's listing after RMAN shows the piece is still there.
TEST(EndToEnd, APieceTheMediaManagerKeepsFailsTheSourceWithItsHandle) {
    SiteDescription description{.sources = {source_with_aged_pieces("ORCL1", 1001)}};
    description.sources[0].jobs.push_back({"814", {"ORCL1_old3", "ORCL1_old4"}});
    for (const char* handle : {"ORCL1_old3", "ORCL1_old4"})
        description.sources[0].catalog_pieces.push_back({handle, "2024-03-03 10:00:00", "U"});
    description.media_refuses = {"ORCL1_old2", "ORCL1_old4"};
    SimSite site(std::move(description));
    ProcessResult result = site.run({"-f", site.write_argfile()});

    EXPECT_EQ(result.status, 3) << result.out;
    const std::string not_deleted =
        path_below(site.job_results_dir(), "RMAN_ORCL1_not_deleted.csv");
    EXPECT_EQ(
        lines_of(result.out),
        (std::vector<std::string>{
            "Source ORCL1: RMAN deleted 1 of 4 aged pieces in 3 jobs (transcript " +
                path_below(site.job_results_dir(), "RMAN_ORCL1.out") +
                "); 1 kept by RMAN, listed in " +
                path_below(site.job_results_dir(), "RMAN_ORCL1_kept.csv") +
                "; 2 not deleted, listed in " + not_deleted,
            "Could not successfully complete source ORCL1. Check logs for more information.",
            reason_line(site, "RMAN deleted 1 of 4 aged pieces. Check logs for more details."),
            "Sources: 0 completed, 1 failed", "Script complete"}));
    EXPECT_EQ(read_text(not_deleted), "JobID,PieceList\r\n813,ORCL1_old2\r\n814,ORCL1_old4\r\n");
    const std::string log = read_text(site.log_file());
    EXPECT_TRUE(contains(log,
                         "ERROR:__main__:The Nexhold still lists 2 pieces that RMAN reported "
                         "deleted: ORCL1_old2, ORCL1_old4\n"))
        << log;
    EXPECT_TRUE(contains(log,
                         "ERROR:__main__:RMAN deleted 1 of 4 aged pieces. Check logs for "
                         "more details.\n"))
        << log;
}

TEST(EndToEnd, QuotedPasswordsLogOnAndReachRmanAsWritten) {
    SiteDescription description{.sources = {source_with_aged_pieces("ORCL1", 1001)}};
    description.sources[0].password = "p@ss";
    description.catalog_password = "c@t/pw";
    description.quote_passwords = true;
    SimSite site(std::move(description));
    ProcessResult result = site.run({"-f", site.write_argfile()});

    EXPECT_EQ(outcome_lines(result.out),
              (std::vector<std::string>{"Successfully completed source ORCL1",
                                        "Sources: 1 completed, 0 failed", "Script complete"}))
        << read_text(site.log_file());
    // RMAN refuses a catalog string other than the one written (quotes included).
    std::string rman = read_text(site.rman_record());
    EXPECT_TRUE(contains(rman, R"("line":"connect target sys/\"p@ss\"@dbhost01:1521/ORCL1")"))
        << rman;
    EXPECT_TRUE(contains(read_text(site.rman_scripts()), "ORCL1_old1"));
}

TEST(EndToEnd, ALibcurlOlderThanTheProtocolListStillLimitsRequestsToHttp) {
    SimSite site({.sources = {source_with_aged_pieces("ORCL1", 1001)}});
    TempDir records;
    ProcessResult result =
        site.run({"-f", site.write_argfile(site.report_dir())}, {},
                 {"LD_LIBRARY_PATH=" + std::string(PELICOTE_FAKES_DIR) + "/old-libcurl",
                  "PELICOTE_OLD_CURL_RECORD=" + records.file("protocols")});

    EXPECT_EQ(result.status, 0) << result.out << result.err;
    const std::vector<std::string> lines = lines_of(result.out);
    ASSERT_FALSE(lines.empty()) << result.err;
    EXPECT_EQ(lines.back(), "Script complete");
    // One bit mask per request, each of http (1) and https (2) only.
    std::vector<std::string> masks = lines_of(read_text(records.file("protocols")));
    EXPECT_EQ(masks.size(), site.nexhold_requests().size());
    for (const auto& mask : masks) EXPECT_EQ(mask, "3");
}

// libcurl before 7.32.0 (Oracle Linux and RHEL 7's) has only the older progress callback; were
// none set, it would print its progress meter on standard error.
TEST(EndToEnd, ALibcurlOlderThanTheTransferInfoCallbackPrintsNoProgressMeter) {
    SimSite site({.sources = {source_with_aged_pieces("ORCL1", 1001)}});
    TempDir records;
    ProcessResult result =
        site.run({"-f", site.write_argfile(site.report_dir())}, {},
                 {"LD_LIBRARY_PATH=" + std::string(PELICOTE_FAKES_DIR) + "/old-libcurl",
                  "PELICOTE_OLD_CURL_RECORD=" + records.file("protocols"),
                  "PELICOTE_OLD_CURL_RELEASE=7.29.0"});

    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_FALSE(site.nexhold_requests().empty());
    EXPECT_FALSE(contains(result.err, "% Total")) << result.err;
}
