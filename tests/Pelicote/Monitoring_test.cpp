// The real binary on a simulated site, read as a monitor reads it: the run's summary beside its
// transcripts, checked against the console, the fakes' records and the README's table of its
// fields; and the times that the log's frame and source records carry.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "SimSite.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace pelicote::testing;

namespace {

SiteSource plain(const std::string& sid, std::int64_t dbid) {
    return SiteSource{.sid = sid, .instance_name = "inst_" + sid, .dbid = dbid};
}

// Two pieces the catalog no longer lists as available (one EXPIRED, one UNAVAILABLE), in two of
// three jobs.
SiteSource aged(const std::string& sid, std::int64_t dbid) {
    SiteSource s = plain(sid, dbid);
    s.catalog_pieces = {{sid + "_keep", "2024-03-01 10:00:00"},
                        {sid + "_old1", "2024-03-01 10:00:00", "X"},
                        {sid + "_old2", "2024-03-02 10:00:00", "U"}};
    s.jobs = {{"811", {sid + "_keep", sid + "_old1"}}, {"812", {sid + "_old2"}}, {"813", {}}};
    return s;
}

SiteSource without_jobs(const std::string& sid, std::int64_t dbid) {
    SiteSource s = plain(sid, dbid);
    s.listing = "NO_JOBS";
    return s;
}

SiteSource unregistered(const std::string& sid, std::int64_t dbid) {
    SiteSource s = plain(sid, dbid);
    s.registered = false;
    return s;
}

// The README's table of the summary's fields: field path to its type.
std::map<std::string, std::string> documented_fields() {
    std::istringstream readme(read_text(std::string(PELICOTE_SOURCE_DIR) + "/README.md"));
    std::map<std::string, std::string> fields;
    static const std::regex row(R"(^\| `([^`]+)` \| (text|number|array|object) \| .*\|$)");
    bool in_table = false;
    for (std::string line; std::getline(readme, line);) {
        if (line == "| Field | Type | Present | Meaning |") in_table = true;
        if (in_table && line.empty()) break;
        std::smatch found;
        if (in_table && std::regex_match(line, found, row)) fields[found[1]] = found[2];
    }
    return fields;
}

std::string type_of(const json& value) {
    if (value.is_string()) return "text";
    if (value.is_number()) return "number";
    return value.is_array() ? "array" : value.is_object() ? "object" : value.type_name();
}

// Every field of `summary`, by the README's names ("sources[].counts.aged"), with its type.
void flatten(const json& value, const std::string& path, std::map<std::string, std::string>& out) {
    // An array's entries are described by their fields ("sources[].name").
    if (!path.empty() && !path.ends_with("[]")) out[path] = type_of(value);
    const std::string prefix = path.empty() ? "" : path + ".";
    if (value.is_object())
        for (const auto& [key, item] : value.items()) flatten(item, prefix + key, out);
    if (value.is_array())
        for (const auto& item : value) flatten(item, path + "[]", out);
}

// Fails the test for each field of `summary` that the README's table does not document with
// that type, and for each top-level field that every summary has and this one lacks.
void expect_documented(const json& summary) {
    const auto documented = documented_fields();
    ASSERT_GT(documented.size(), 20u) << "the README's table of the summary's fields is missing";
    std::map<std::string, std::string> found;
    flatten(summary, "", found);
    for (const auto& [field, type] : found) {
        auto it = documented.find(field);
        if (it == documented.end())
            ADD_FAILURE() << field << " is not in the README's table";
        else
            EXPECT_EQ(it->second, type) << field;
    }
    for (const char* always : {"program", "version", "pid", "started", "ended", "seconds", "mode",
                               "exit_status", "meaning", "log", "job_results", "sources"})
        EXPECT_TRUE(summary.contains(always)) << always;
}

// The one run folder of the site and its summary.
std::string run_folder(const SimSite& site) {
    const fs::path runs = fs::path(site.job_results_dir()) / "DV_JobResults/2/0/Pelicote";
    std::vector<std::string> folders;
    for (const auto& entry : fs::directory_iterator(runs)) folders.push_back(entry.path());
    EXPECT_EQ(folders.size(), 1u);
    return folders.empty() ? "" : folders[0];
}

json summary_of(const SimSite& site) {
    const std::string path = run_folder(site) + "/Pelicote_summary.json";
    EXPECT_TRUE(fs::exists(path)) << "no summary";
    for (const auto& entry : fs::directory_iterator(run_folder(site)))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".Pelicote_summary.json"))
            << "the temporary file stayed: " << entry.path();
    return fs::exists(path) ? json::parse(read_text(path)) : json::object();
}

std::string console_reason(const std::string& out, const std::string& sid, const SimSite& site) {
    const auto lines = lines_of(out);
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].starts_with("Could not successfully complete source " + sid + ".")) {
            const std::string& next = lines[i + 1];
            const std::string tail = " (log: " + site.log_file() + ")";
            EXPECT_TRUE(next.starts_with("Reason: ") && next.ends_with(tail)) << next;
            return next.substr(8, next.size() - 8 - tail.size());
        }
    }
    ADD_FAILURE() << "no failure line for " << sid << " in\n" << out;
    return {};
}

// The pid in the run's start record, as the log shows it.
long started_pid(const std::string& log) {
    std::smatch found;
    if (!std::regex_search(log, found,
                           std::regex(R"(INFO:__main__:Pelicote \S+ started \(pid (\d+)\))")))
        return -1;
    return std::stol(found[1]);
}

}  // namespace

TEST(RunSummary, AReportRunsSummaryTellsWhatItsConsoleAndReportsTell) {
    SimSite site({.sources = {aged("ORCL1", 1001), without_jobs("EMPTY", 1002),
                              unregistered("LEGACY", 1003)}});
    ProcessResult result = site.run({"-f", site.write_argfile(site.report_dir())});
    ASSERT_EQ(result.status, 3) << result.out << result.err;
    const json summary = summary_of(site);
    expect_documented(summary);

    const auto reports = files_in(site.report_dir());
    ASSERT_EQ(reports.size(), 1u);
    const std::string report = site.report_dir() + "/" + reports[0];
    EXPECT_TRUE(contains(result.out, "Source ORCL1: 2 aged pieces in 2 jobs written to " + report));
    const std::string log = read_text(site.log_file());
    EXPECT_EQ(summary["pid"], started_pid(log));
    EXPECT_EQ(summary["program"], "pelicote");
    EXPECT_EQ(summary["mode"], "report");
    EXPECT_EQ(summary["exit_status"], 3);
    EXPECT_EQ(summary["meaning"],
              "the run reached \"Script complete\" but at least one source failed");
    EXPECT_FALSE(summary.contains("reason"));
    EXPECT_EQ(summary["log"], site.log_file());
    EXPECT_EQ(summary["job_results"], run_folder(site));
    EXPECT_LE(summary["started"].get<std::string>(), summary["ended"].get<std::string>());
    EXPECT_EQ(summary["sources"], json::parse(R"([
                {"name": "ORCL1", "outcome": "completed", "mode": "report",
                 "counts": {"aged": 2, "jobs": 2, "withheld": 0, "rman_unavailable": 1,
                            "rman_expired": 1, "rman_unrecorded": 0},
                 "files": {"report": ")" + report +
                                              R"("}},
                {"name": "EMPTY", "outcome": "completed",
                 "counts": {"aged": 0, "jobs": 0, "withheld": 0}, "files": {}},
                {"name": "LEGACY", "outcome": "failed",
                 "reason": "Source registration with the catalog could not be verified",
                 "counts": {}, "files": {}}])"));
    EXPECT_EQ(summary["sources"][2]["reason"], console_reason(result.out, "LEGACY", site));
    // The log's last record of the run names the file.
    EXPECT_TRUE(
        contains(without_time_marks(log), "INFO:__main__:Pelicote finished with status 3 (pid " +
                                              std::to_string(started_pid(log)) + "); summary " +
                                              run_folder(site) + "/Pelicote_summary.json\n"))
        << log;
}

TEST(RunSummary, APruneRunsSummaryCountsWhatRmanConfirmedAndNamesItsFailedSource) {
    SiteDescription description{.sources = {aged("ORCL1", 1001), aged("ORCL2", 1002)}};
    description.media_refuses = {"ORCL2_old2"};
    description.token = "Zq7-token-SECRET";
    SimSite site(std::move(description));
    ProcessResult result = site.run({"-f", site.write_argfile()});
    ASSERT_EQ(result.status, 3) << result.out << result.err;
    const json summary = summary_of(site);
    expect_documented(summary);

    // ORCL1_old1 is EXPIRED in RMAN's records and still on the media: RMAN keeps it.
    const std::string folder = run_folder(site);
    const std::string transcript = folder + "/RMAN_ORCL1.out";
    EXPECT_TRUE(contains(result.out,
                         "Source ORCL1: RMAN deleted 1 of 2 aged pieces in 2 jobs "
                         "(transcript " +
                             transcript + "); 1 kept by RMAN, listed in " + folder +
                             "/RMAN_ORCL1_kept.csv"))
        << result.out;
    // What the fake RMAN was asked to delete for the completed source.
    EXPECT_TRUE(contains(read_text(site.rman_scripts()),
                         "delete noprompt backuppiece \"ORCL1_old1\", \"ORCL1_old2\";\n"));
    EXPECT_EQ(summary["mode"], "prune");
    EXPECT_EQ(summary["sources"][0],
              json::parse(R"({"name": "ORCL1", "outcome": "completed", "mode": "prune",
                 "counts": {"aged": 2, "jobs": 2, "withheld": 0, "confirmed": 1, "deleted": 1,
                            "kept_by_rman": 1, "unknown_to_rman": 0, "not_deleted": 0},
                 "files": {"transcript": ")" +
                          transcript + R"(", "kept_by_rman": ")" + folder +
                          R"(/RMAN_ORCL1_kept.csv"}})"));
    // The media manager refuses ORCL2_old2: RMAN reports it deleted, the Nexhold still lists it.
    EXPECT_EQ(summary["sources"][1]["outcome"], "failed");
    EXPECT_EQ(summary["sources"][1]["reason"],
              "RMAN deleted 0 of 2 aged pieces. Check logs for more details.");
    EXPECT_EQ(summary["sources"][1]["counts"],
              json::parse(R"({"aged": 2, "jobs": 2, "withheld": 0, "confirmed": 1, "deleted": 0,
                              "kept_by_rman": 1, "unknown_to_rman": 0, "not_deleted": 1})"));
    EXPECT_EQ(summary["sources"][1]["files"]["not_deleted"],
              folder + "/RMAN_ORCL2_not_deleted.csv");
    EXPECT_EQ(summary["sources"][1]["reason"], console_reason(result.out, "ORCL2", site));
    EXPECT_FALSE(contains(summary.dump(), "Zq7-token-SECRET"));
    EXPECT_FALSE(contains(summary.dump(), "src-pw"));
    EXPECT_FALSE(contains(summary.dump(), "cat-pw"));
}

TEST(RunSummary, AnInterruptedRunsSummaryNamesTheSignalAndTheSourceItStopped) {
    SiteDescription description{.sources = {aged("ORCL1", 1001), aged("ORCL2", 1002)}};
    description.hold_listing = true;
    SimSite site(std::move(description));
    BackgroundProgram run = site.start({"-f", site.write_argfile(site.report_dir())});
    ASSERT_TRUE(eventually([&] { return site.listing_held(); }));
    ::kill(run.pid(), SIGTERM);
    site.release_listing();
    ProcessResult result = run.wait();
    ASSERT_EQ(result.status, 143) << result.out;
    const json summary = summary_of(site);
    expect_documented(summary);

    EXPECT_EQ(result.out, "Pelicote was interrupted by signal 15 and has stopped; see its log\n");
    const std::string why =
        "interrupted by signal 15 while Quennix was listing the pieces of source ORCL1";
    EXPECT_TRUE(contains(read_text(site.log_file()), "ERROR:__main__:I" + why.substr(1) + "\n"));
    EXPECT_EQ(summary["exit_status"], 143);
    EXPECT_EQ(summary["meaning"], "ended by SIGTERM or SIGHUP");
    EXPECT_EQ(summary["reason"], why);
    EXPECT_EQ(summary["sources"], json::parse(R"([
                {"name": "ORCL1", "outcome": "interrupted", "reason": ")" +
                                              why + R"(",
                 "counts": {}, "files": {}},
                {"name": "ORCL2", "outcome": "not reached", "counts": {}, "files": {}}])"));
}

// A gate that refuses tells so on standard output; a Nexhold that cannot be asked, on standard
// error. Either way the summary holds the reason and the source is not reached.
TEST(RunSummary, ARefusedAuthorizationLeavesASummaryWithItsReason) {
    SiteDescription no_permission{.sources = {aged("ORCL1", 1001)}};
    no_permission.delete_permission = false;
    SiteDescription nexhold_down{.sources = {aged("ORCL1", 1001)}};
    nexhold_down.nexhold_down = true;
    const struct {
        SiteDescription site;
        bool on_stdout;
        std::string reason_start;
    } cases[] = {{no_permission, true, "User does not meet required permissions"},
                 {nexhold_down, false, "GET http://127.0.0.1:1/webconsole/api/User failed: "}};
    for (const auto& c : cases) {
        SimSite site(c.site);
        ProcessResult result = site.run({"-f", site.write_argfile(site.report_dir())});
        ASSERT_EQ(result.status, 1) << result.out << result.err;
        const json summary = summary_of(site);

        const std::string& console = c.on_stdout ? result.out : result.err;
        EXPECT_TRUE(console.starts_with(c.reason_start)) << result.out << result.err;
        EXPECT_EQ(c.on_stdout ? result.err : result.out, "");
        EXPECT_EQ(summary["reason"].get<std::string>() + "\n", console);
        EXPECT_EQ(summary["meaning"], "the run stopped before or after its sources");
        EXPECT_EQ(summary["sources"][0]["outcome"], "not reached");
    }
}

// "0. Exit" ends the run with status 0, yet not every source was worked on: the summary says so.
TEST(RunSummary, ExitAtTheMenuIsToldApartFromARunThatCompleted) {
    SimSite site({.sources = {aged("ORCL1", 1001), aged("ORCL2", 1002)}});
    ProcessResult result = site.run({}, site.prompt_answers() + "0\n");
    ASSERT_EQ(result.status, 0) << result.out;
    const json summary = summary_of(site);
    expect_documented(summary);

    const std::string chosen = "\"0. Exit\" was chosen at the menu";
    EXPECT_EQ(summary["mode"], "menu");
    EXPECT_EQ(summary["meaning"], chosen);
    EXPECT_EQ(summary["reason"], chosen);
    json stopped = {{"name", "ORCL1"}, {"outcome", "interrupted"}, {"reason", chosen}};
    stopped["counts"] = json::object();
    stopped["files"] = json::object();
    json waiting = {{"name", "ORCL2"}, {"outcome", "not reached"}};
    waiting["counts"] = json::object();
    waiting["files"] = json::object();
    EXPECT_EQ(summary["sources"], json::array({stopped, waiting}));
}

// "0. Exit" after a source failed ends the run with status 3; the summary tells both.
TEST(RunSummary, ExitAtTheMenuAfterAFailedSourceKeepsTheFailure) {
    SimSite site({.sources = {unregistered("LEGACY", 1002), aged("ORCL1", 1001)}});
    ProcessResult result = site.run({}, site.prompt_answers() + "0\n");
    ASSERT_EQ(result.status, 3) << result.out;
    const json summary = summary_of(site);
    expect_documented(summary);

    EXPECT_EQ(summary["exit_status"], 3);
    EXPECT_EQ(summary["meaning"], "\"0. Exit\" was chosen at the menu");
    EXPECT_EQ(summary["sources"][0]["outcome"], "failed");
    EXPECT_EQ(summary["sources"][0]["reason"],
              "Source registration with the catalog could not be verified");
    EXPECT_EQ(summary["sources"][1]["outcome"], "interrupted");
}

// The README's example is a summary as the README's table describes it.
TEST(RunSummary, TheReadmesExampleHasOnlyDocumentedFields) {
    const std::string readme = read_text(std::string(PELICOTE_SOURCE_DIR) + "/README.md");
    const size_t start = readme.find("\n    {\n      \"program\": \"pelicote\"");
    ASSERT_NE(start, std::string::npos) << "the README has no example summary";
    const size_t end = readme.find("\n    }\n", start);
    ASSERT_NE(end, std::string::npos);
    expect_documented(json::parse(readme.substr(start, end + 7 - start)));
}

// Records that tell when: the frame, each source's first and last, and a prune's progress.
TEST(LogTimes, TheFrameEachSourcesEndsAndThePrunesProgressCarryUtcAndRunSeconds) {
    SimSite site({.sources = {aged("ORCL1", 1001), unregistered("LEGACY", 1002)}});
    ProcessResult result = site.run({"-f", site.write_argfile()});
    ASSERT_EQ(result.status, 3) << result.out;
    const std::string log = read_text(site.log_file());

    const std::string marked[] = {
        R"(INFO:__main__:Pelicote \S+ started \(pid \d+\) at [-0-9]+ [:0-9]+ local time)",
        "DEBUG:__main__:Establishing connection to source ORCL1",
        "DEBUG:__main__:Aging backup pieces",
        "DEBUG:__main__:Successfully completed subprocess",
        "INFO:__main__:Successfully completed source ORCL1",
        "DEBUG:__main__:Establishing connection to source LEGACY",
        "INFO:__main__:Could not successfully complete source LEGACY\\. Check logs for more "
        "information\\.",
        R"(INFO:__main__:Pelicote finished with status 3 \(pid \d+\); summary \S+)"};
    std::vector<double> seconds;
    size_t from = 0;
    for (const std::string& record : marked) {
        std::smatch found;
        const std::regex pattern(
            "(^|\n)" + record +
            " \\[(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ) \\+(\\d+\\.\\d{3})s\\]\n");
        const std::string rest = log.substr(from);
        ASSERT_TRUE(std::regex_search(rest, found, pattern)) << record << "\n" << log;
        from += found.position(0) + found.length(0) - 1;
        seconds.push_back(std::stod(found[3]));
    }
    // In the order written, and the run's seconds only go forward.
    EXPECT_TRUE(std::is_sorted(seconds.begin(), seconds.end()));
    // The console's lines carry no time: scripts that read them see them as before.
    EXPECT_FALSE(std::regex_search(result.out, std::regex(TIME_MARK)));
}
