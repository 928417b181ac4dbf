// What the README and the manual page give a DBA to type, run as written: the cron line under
// cron's bare environment, the command that clears out old job-results folders, the logrotate
// file with a run writing while the log is rotated; and the manual page as man renders it.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "SimSite.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using namespace pelicote::testing;

namespace {

const std::string SOURCE_DIR = PELICOTE_SOURCE_DIR;

// The manual page as man shows it, with groff's warnings switched on; they go to `warnings`.
std::string rendered_manual(std::string* warnings = nullptr) {
    ProcessResult man =
        run_program({"/usr/bin/man", "--warnings=w", "-l", SOURCE_DIR + "/packaging/pelicote.1"},
                    {}, {"MANWIDTH=300", "MAN_KEEP_FORMATTING=", "LANG=C.UTF-8"});
    EXPECT_EQ(man.status, 0) << man.err;
    if (warnings) *warnings = man.err;
    return man.out;
}

// The one line of `text` that, leading blanks dropped, begins with `start`, without those blanks.
std::string line_starting(const std::string& text, const std::string& start) {
    std::istringstream in(text);
    std::string found;
    for (std::string line; std::getline(in, line);) {
        line.erase(0, line.find_first_not_of(' '));
        if (!line.starts_with(start)) continue;
        EXPECT_TRUE(found.empty()) << "more than one line begins with " << start;
        found = line;
    }
    EXPECT_FALSE(found.empty()) << "no line begins with " << start;
    return found;
}

std::string readme() {
    return read_text(SOURCE_DIR + "/README.md");
}

// `text` with each occurrence of `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string variable(const SimSite& site, const std::string& name) {
    for (const std::string& entry : site.environment())
        if (entry.starts_with(name + "=")) return entry.substr(name.size() + 1);
    ADD_FAILURE() << "the site sets no " << name;
    return {};
}

SiteSource source_with_aged_piece(const std::string& sid) {
    SiteSource s{.sid = sid, .instance_name = "inst_" + sid, .dbid = 1001};
    s.catalog_pieces = {{sid + "_old", "2024-03-01 10:00:00", "X"}};
    s.jobs = {{"811", {sid + "_old"}}};
    return s;
}

// Job-results folders are named by the second: each run of a test starts in a second of its own.
void next_second() {
    const auto now = std::time(nullptr);
    eventually([&] { return std::time(nullptr) != now; });
}

}  // namespace

TEST(Manual, RendersWithoutWarningsAndHoldsTheReadmesCronAndHousekeepingLines) {
    std::string warnings;
    const std::string manual = rendered_manual(&warnings);
    EXPECT_EQ(warnings, "");
    for (const char* section :
         {"SYNOPSIS", "ARGUMENTS FILE", "MODES", "FILES", "EXIT STATUS", "ENVIRONMENT", "EXAMPLES"})
        EXPECT_TRUE(contains(manual, std::string("\n") + section + "\n")) << section;
    // One text for both: a DBA who copies either gets the line that the tests below run.
    EXPECT_EQ(line_starting(manual, "30 2 * * * "), line_starting(readme(), "30 2 * * * "));
    EXPECT_EQ(line_starting(manual, "find /opt/dravelin/JobResults"),
              line_starting(readme(), "find /opt/dravelin/JobResults"));
}

// The manual lists the eight keys of [Options], and each is one the program reads: it warns of
// any other.
TEST(Manual, ListsTheKeysOfOptionsAndEachIsOneTheProgramReads) {
    const std::string manual = rendered_manual();
    const size_t from = manual.find("The keys of [Options]:");
    const size_t to = manual.find("Every entry of [Sources]");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    std::vector<std::string> keys;
    static const std::regex entry(R"(\n {7}([a-z]+)(?=[\n ]))");
    const std::string list = manual.substr(from, to - from);
    for (std::sregex_iterator it(list.begin(), list.end(), entry), end; it != end; ++it)
        keys.push_back((*it)[1]);
    EXPECT_EQ(keys, (std::vector<std::string>{"authtoken", "agent", "instance", "prune",
                                              "outputdirectory", "fromdate", "todate", "catalog"}));

    // The program's own account of what it reads: it warns of every other key before it starts
    // anything (here, a Dravelin installation that is not on PATH).
    const std::map<std::string, std::string> values = {{"agent", "J_ORACLE"},
                                                       {"instance", "Instance001"},
                                                       {"prune", "true"},
                                                       {"outputdirectory", "."},
                                                       {"fromdate", "01/01/2026 00:00:00"},
                                                       {"todate", "01/31/2026 00:00:00"},
                                                       {"catalog", "rman/pw@rcathost:1521/RCAT"}};
    TempDir dir;
    write_text(dir.file("token"), "t\n");
    std::string options = "[Options]\nunread = x\n";
    for (const auto& key : keys)
        options += key + " = " + (key == "authtoken" ? dir.file("token") : values.at(key)) + "\n";
    write_text(dir.file("a.ini"), options + "[Sources]\n");
    ProcessResult run = run_program({pelicote_binary(), "-f", dir.file("a.ini")}, {},
                                    {"LOGNAME=oracle", "PATH=/nowhere"}, dir.path());
    EXPECT_EQ(run.out, "Warning: option 'unread' in [Options] of " + dir.file("a.ini") +
                           " (line 2) is not one Pelicote reads; it is ignored\n");
    EXPECT_TRUE(contains(run.err, "Could not start dravelin")) << run.err;
}

// Cron gives a command an empty environment but for LOGNAME, HOME, SHELL and PATH=/usr/bin:/bin
// (crontab(5)); the line sets PATH itself. PELICOTE_SIM_ORACLE_DIR is the simulated databases'
// place, which the real client would not need.
TEST(Cron, TheReadmesLineRunsAsWrittenAndFailsWithoutWhatItSets) {
    SimSite site({.sources = {source_with_aged_piece("ORCL1")}});
    const std::string argfile = site.write_argfile(site.report_dir());
    const std::string out = site.root() + "/pelicote.out";
    std::string command = line_starting(readme(), "30 2 * * * ").substr(11);
    command = replaced(command, "/opt/dravelin/bin", site.root() + "/bin");
    command =
        replaced(command, "/u01/app/oracle/product/19.0.0/dbhome_1", variable(site, "ORACLE_HOME"));
    command = replaced(command, "/usr/bin/pelicote", pelicote_binary());
    command = replaced(command, "/home/oracle/pelicote.ini", argfile);
    command = replaced(command, "/home/oracle/pelicote.out", out);

    const struct {
        std::string dropped;  // what the line is run without
        std::string expected;
    } cases[] = {
        {"", "Script complete\n"},
        {"PATH=" + site.root() + "/bin:/usr/bin:/bin ", "Could not start dravelin"},
        {"ORACLE_HOME=" + variable(site, "ORACLE_HOME") + " ",
         "Could not load the Oracle client library"},
    };
    for (const auto& c : cases) {
        next_second();
        std::error_code ignored;
        fs::remove(out, ignored);
        ASSERT_TRUE(c.dropped.empty() || contains(command, c.dropped)) << command;
        const std::string line = replaced(command, c.dropped, "");
        ProcessResult cron =
            run_program({"/usr/bin/env", "-i", "LOGNAME=oracle", "HOME=" + site.root(),
                         "SHELL=/bin/sh", "PATH=/usr/bin:/bin",
                         "PELICOTE_SIM_ORACLE_DIR=" + variable(site, "PELICOTE_SIM_ORACLE_DIR"),
                         "/bin/sh", "-c", line},
                        {}, {}, site.root());
        EXPECT_EQ(cron.status != 0, !c.dropped.empty()) << line << "\n" << cron.err;
        EXPECT_TRUE(contains(read_text(out), c.expected)) << line << "\n" << read_text(out);
    }
    EXPECT_EQ(files_in(site.report_dir()).size(), 1u) << "the run as written made its report";
}

TEST(Housekeeping, TheReadmesCommandRemovesOnlyRunFoldersOlderThanItsDays) {
    TempDir dir;
    const fs::path runs = fs::path(dir.path()) / "DV_JobResults/2/0/Pelicote";
    const auto now = fs::file_time_type::clock::now();
    const struct {
        std::string name;
        bool folder;
        int age_days;
        bool removed;
    } entries[] = {
        {"1790000000", true, 40, true},    // a run of 40 days ago
        {"1790000001", true, 31, true},    // just past the limit
        {"1797000000", true, 29, false},   // inside the limit
        {"1797500000", true, 0, false},    // the run going on now
        {"notes", true, 40, false},        // not a run's folder
        {"1780000000", false, 40, false},  // not a folder
    };
    for (const auto& e : entries) {
        const fs::path path = runs / e.name;
        if (e.folder) {
            fs::create_directories(path);
            write_text((path / "RMAN_ORCL1.out").string(), "RMAN\n");
        } else {
            write_text(path.string(), "");
        }
        fs::last_write_time(path, now - std::chrono::hours(24 * e.age_days));
    }
    const std::string command = replaced(line_starting(readme(), "find /opt/dravelin/JobResults"),
                                         "/opt/dravelin/JobResults", dir.path());
    ProcessResult find = run_program({"/bin/sh", "-c", command});
    ASSERT_EQ(find.status, 0) << command << "\n" << find.err;
    for (const auto& e : entries) EXPECT_EQ(fs::exists(runs / e.name), !e.removed) << e.name;
}

// Rotation while a run writes: the run's records stay whole and together in the rotated file,
// and the next run starts a new log.
TEST(Housekeeping, TheLogrotateFileRotatesTheLogWithoutCuttingARunsRecords) {
    SiteDescription description{.sources = {source_with_aged_piece("ORCL1")}};
    description.hold_listing = true;
    SimSite site(std::move(description));
    const std::string argfile = site.write_argfile(site.report_dir());
    // The shipped file, for this site's log and this machine's user (no "oracle" here).
    std::string config = read_text(SOURCE_DIR + "/packaging/pelicote.logrotate");
    ASSERT_TRUE(contains(config, "/opt/dravelin/Log_Files/Pelicote.log {"));
    config = replaced(config, "/opt/dravelin/Log_Files/Pelicote.log", site.log_file());
    config = replaced(config, "su oracle oinstall",
                      std::string("su ") + ::getpwuid(::geteuid())->pw_name + " " +
                          ::getgrgid(::getegid())->gr_name);
    TempDir dir;
    write_text(dir.path() + "/pelicote", config);
    fs::permissions(dir.path() + "/pelicote", fs::perms(0644));
    const auto rotate = [&] {
        ProcessResult result = run_program(
            {"/usr/sbin/logrotate", "-f", "-s", dir.path() + "/state", dir.path() + "/pelicote"});
        EXPECT_EQ(result.status, 0) << result.out << result.err;
    };

    BackgroundProgram run = site.start({"-f", argfile});
    const std::string pid = std::to_string(run.pid());
    ASSERT_TRUE(eventually([&] { return site.listing_held(); }));
    rotate();
    EXPECT_FALSE(fs::exists(site.log_file()));
    site.release_listing();
    ASSERT_EQ(run.wait().status, 0);

    const std::string rotated = read_text(site.log_file() + ".1");
    ASSERT_TRUE(rotated.ends_with("\n"));
    for (const std::string& line : lines_of(rotated))
        EXPECT_TRUE(std::regex_match(line, std::regex(R"((DEBUG|INFO|WARNING|ERROR):[\w.]+:.*)")))
            << line;
    EXPECT_TRUE(contains(rotated, " started (pid " + pid + ")"));
    EXPECT_TRUE(contains(rotated, "Successfully completed source ORCL1"));
    EXPECT_TRUE(contains(rotated, "INFO:__main__:Pelicote finished with status 0 (pid " + pid));
    EXPECT_FALSE(fs::exists(site.log_file())) << "a run that was going on made a new log";

    // The next run's log is its own; the one before is compressed only at the next rotation.
    next_second();
    ProcessResult next = site.run({"-f", argfile});
    EXPECT_EQ(next.status, 0) << next.out;
    EXPECT_FALSE(contains(read_text(site.log_file()), " started (pid " + pid + ")"));
    rotate();
    EXPECT_TRUE(fs::exists(site.log_file() + ".1"));
    EXPECT_TRUE(fs::exists(site.log_file() + ".2.gz"));
}
