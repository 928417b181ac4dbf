#include "Pelicote/Ageing.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "FakeTools.h"
#include "Pelicote/prune/RmanScript.h"
#include "Pelicote/site/Installation.h"
#include "SimOracle.h"
#include "TestSupport.h"
#include "util/Error.h"
#include "util/Log.h"

namespace pelicote {
namespace {

using nlohmann::json;
using testing::read_text;
using testing::TempDir;
using testing::without_time_marks;
using testing::write_text;
namespace fs = std::filesystem;

const char* const SOURCE_STRING = "sys/Src#Secret1@dbhost:1521/ORCL";
const char* const CATALOG_STRING = "rcat/Cat#Secret2@cathost:1521/RCAT";

// The worked example: jobs 811 (df_a1, df_a2, df_a3), 812 (df_b1), 813 (df_c1), read against a
// catalog that still lists df_a2 and df_c1.
JobMap example_candidates() {
    JobMap jobs;
    jobs.put("811", {"df_a1", "df_a3"});
    jobs.put("812", {"df_b1"});
    jobs.put("813", {});
    return jobs;
}
const std::vector<std::string_view> EXAMPLE_AGED{"df_a1", "df_a3", "df_b1"};

std::vector<std::string> strings(const std::vector<std::string_view>& views) {
    return {views.begin(), views.end()};
}

// RMAN lists nothing as available beyond the catalog's range list.
const StillAvailable NOTHING_ELSE = [] { return TextList(); };

TEST(FindAgedPieces, WithholdsWhatRmanStillListsInListingOrder) {
    JobMap jobs;
    jobs.put("811", {"old1", "ctl1", "late1"});
    jobs.put("812", {"late2"});  // every candidate withheld: the job has no row
    jobs.put("813", {});         // no candidate: no row
    jobs.put("814", {"old2", "late1", "old2"});
    int asked = 0;
    const AgedPieces aged = find_aged_pieces(jobs, [&] {
        ++asked;
        return TextList{"late2", "late1", "ctl1"};
    });
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(aged.rows.size(), 2u);
    EXPECT_EQ(aged.rows[0].job_id, "811");
    EXPECT_EQ(strings(aged.rows[0].handles), (std::vector<std::string>{"old1"}));
    EXPECT_EQ(aged.rows[1].job_id, "814");
    EXPECT_EQ(strings(aged.rows[1].handles), (std::vector<std::string>{"old2", "old2"}));
    EXPECT_EQ(strings(aged.handles()), (std::vector<std::string>{"old1", "old2", "old2"}));
    EXPECT_EQ(aged.count(), 3u);
    EXPECT_EQ(strings(aged.withheld),
              (std::vector<std::string>{"ctl1", "late1", "late2", "late1"}));
}

TEST(FindAgedPieces, AsksWhatRmanStillListsOnlyForCandidates) {
    JobMap jobs;
    jobs.put("811", {});
    const AgedPieces aged =
        find_aged_pieces(jobs, []() -> TextList { throw Error("must not be asked"); });
    EXPECT_TRUE(aged.rows.empty());
    EXPECT_TRUE(aged.withheld.empty());
}

TEST(RmanScript, AllocatesItsChannelInTheBlockAndMarksBeforeDeleting) {
    const std::string params =
        "ENV=(DvInstanceName=Instance001,DvJcmdTokenFile=/home/oracle/token.txt)";
    const struct {
        platform::Os os;
        std::string library;
    } cases[] = {
        {platform::Os::Linux, "SBT_LIBRARY=/opt/backup/Base/libobk.so,"},
        {platform::Os::Aix, "SBT_LIBRARY=/opt/backup/Base/libobk.a,"},
        {platform::Os::Windows, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rman_script_lines(c.os, "/opt/backup/Base", "Instance001",
                                    "/home/oracle/token.txt", EXAMPLE_AGED),
                  (std::vector<std::string>{
                      "run{",
                      "allocate channel pelicote_sbt device type 'sbt_tape' PARMS=\"" + c.library +
                          params + "\";",
                      "change backuppiece \"df_a1\", \"df_a3\", \"df_b1\" unavailable;",
                      "delete backuppiece \"df_a1\", \"df_a3\", \"df_b1\";",
                      "release channel pelicote_sbt;",
                      "}",
                  }))
            << static_cast<int>(c.os);
    }
    // A relative token path stays relative; a handle is written between its quotes unchanged.
    const auto lines = rman_script_lines(platform::Os::Linux, "/b/", "Instance001", "token.txt",
                                         {"x,y", "dup", "dup"});
    EXPECT_EQ(lines[1],
              "allocate channel pelicote_sbt device type 'sbt_tape' PARMS=\"SBT_LIBRARY=/b/"
              "libobk.so,ENV=(DvInstanceName=Instance001,DvJcmdTokenFile=token.txt)\";");
    EXPECT_EQ(lines[3], "delete backuppiece \"x,y\", \"dup\", \"dup\";");

    // A handle that would end its quotes early could name other pieces or commands.
    for (const char* handle : {"a\", \"df_c1", "a\nb", "a\r"}) {
        EXPECT_THROW(rman_script_lines(platform::Os::Linux, "/b", "I", "t", {"ok", handle}), Error)
            << handle;
    }
}

// The example's aged pieces as RMAN's repository records them: df_a1 and df_b1 EXPIRED (the
// Nexhold still holds them: RMAN would find them on the media), df_a3 UNAVAILABLE.
const std::vector<std::pair<std::string, std::string>> EXAMPLE_RECORDS{
    {"df_a1", "X"}, {"df_a3", "U"}, {"df_b1", "X"}};

// The handles of `db`'s rows that `sql` selects.
std::vector<std::string> column(const std::string& db, const std::string& sql) {
    sqlite3* handle = nullptr;
    sqlite3_open(db.c_str(), &handle);
    std::vector<std::string> rows;
    sqlite3_exec(
        handle, sql.c_str(),
        [](void* out, int, char** values, char**) {
            static_cast<std::vector<std::string>*>(out)->push_back(values[0] ? values[0] : "");
            return 0;
        },
        &rows, nullptr);
    sqlite3_close(handle);
    return rows;
}

// A site with a fake agent tool that reports `oracle_home` for ORCL, the RMAN simulator there,
// and the source ORCL and catalog RCAT as the stand-in client library's files.
class AgeingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* sub : {"work", "jobs", "bin", "reports", "oh/bin", "private/oradata"})
            fs::create_directories(dir.file(sub));
        WORKING_DIRECTORY = dir.file("work");
        JOB_RES_DIR = dir.file("jobs");
        HOME_DIR = "/opt/backup/Base";
        NH_CLIENT = "client01";
        QUENNIX = testing::install_fake(
            dir.file("bin"), "Quennix", "fake_quennix",
            {{"record", quennix_record()},
             {"findOracleDBs",
              {{"output", "INFO found\n"}, {"file", "ORCL|" + oracle_home() + "\n"}}}});
        testing::create_sim_database(source_db());
        testing::add_user(source_db(), "sys", "Src#Secret1", true);
        testing::create_sim_database(catalog_db());
        testing::add_user(catalog_db(), "rcat", "Cat#Secret2");
        testing::add_database(catalog_db(), 1234, "ORCL");
        record(EXAMPLE_RECORDS);
        log::open_log_file(log_path());
    }
    void TearDown() override { log::close_log_file(); }

    void record(const std::vector<std::pair<std::string, std::string>>& pieces) {
        for (const auto& [handle, status] : pieces) {
            testing::add_backup_piece(catalog_db(), {1234, handle, status, "2024-01-01 00:00:00"});
            recorded.push_back(handle);
        }
    }

    // Puts RMAN into the Oracle home: a script whose first line starts the simulator with its
    // config, so that no shell stands between us and its environment. Config and record hold the
    // passwords, so they live in a folder that the secret scan leaves out.
    void install_rman(json config) {
        config["record"] = rman_record();
        config["script_copy"] = dir.file("private/script_copy");
        config["databases"] = dir.file("private/oradata");
        write_text(dir.file("private/rman.json"), config.dump());
        const std::string rman = oracle_home() + "/bin/rman";
        write_text(rman, "#!" + testing::fake_program("fake_rman") + " " +
                             dir.file("private/rman.json") + "\n");
        ::chmod(rman.c_str(), 0755);
    }

    AgeingSummary prune(const JobMap& candidates = example_candidates()) {
        return age_backup_pieces(
            find_aged_pieces(candidates, NOTHING_ELSE),
            [&] {
                TextList list;
                for (const auto& h : recorded) list.push_back(h);
                return list;
            },
            credentials, 0, true, std::nullopt, "/home/oracle/token.txt");
    }

    std::string prune_failure() {
        try {
            prune();
        } catch (const Error& failure) {
            return failure.what();
        }
        ADD_FAILURE() << "ageing did not fail";
        return {};
    }

    // The lines RMAN received, in order.
    std::vector<std::string> rman_lines() const {
        std::vector<std::string> lines;
        for (const auto& r : testing::read_records(rman_record()))
            if (r.contains("line")) lines.push_back(r["line"]);
        return lines;
    }

    std::vector<std::string> catalog_handles() const {
        return column(catalog_db(), "SELECT HANDLE FROM RC_BACKUP_PIECE ORDER BY HANDLE");
    }

    // Fails the test if a password reached the log or a file of the working or job-results
    // folder.
    void expect_no_password() const {
        std::vector<std::string> files{log_path()};
        for (const char* sub : {"work", "jobs"})
            for (const auto& e : fs::recursive_directory_iterator(dir.file(sub)))
                if (e.is_regular_file()) files.push_back(e.path());
        for (const auto& f : files) {
            const std::string text = read_text(f);
            EXPECT_EQ(text.find("Secret"), std::string::npos) << f;
        }
    }

    std::string oracle_home() const { return dir.file("oh"); }
    std::string source_db() const { return dir.file("private/oradata/ORCL.db"); }
    std::string catalog_db() const { return dir.file("private/oradata/RCAT.db"); }
    std::string rman_record() const { return dir.file("private/rman.jsonl"); }
    std::string quennix_record() const { return dir.file("quennix.jsonl"); }
    std::string log_path() const { return dir.file("test.log"); }
    std::string log_text() const { return read_text(log_path()); }
    std::string transcript() const { return read_text(dir.file("jobs/RMAN_ORCL.out")); }
    std::string script_path() const { return dir.file("work/DeleteBackupPieces.rman"); }

    // True when `lines`, each a whole log record, stand in the log in this order.
    bool logged_in_order(const std::vector<std::string>& lines) const {
        const std::string log = without_time_marks(log_text());
        size_t at = 0;
        for (const auto& line : lines) {
            at = log.find(line + "\n", at);
            if (at == std::string::npos) return false;
        }
        return true;
    }

    TempDir dir;
    std::vector<std::string> recorded;  // what RMAN's repository records as expired or unavailable
    Credentials credentials{{CATALOG_STRING, SOURCE_STRING},
                            {"", "orcl"},
                            "",
                            "",
                            dir.file("work"),
                            "",
                            "nh01",
                            "client01",
                            dir.file("jobs")};
};

const char* const EXAMPLE_SCRIPT =
    "run{\n"
    "allocate channel pelicote_sbt device type 'sbt_tape' PARMS=\"SBT_LIBRARY=/opt/backup/Base/"
    "libobk.so,ENV=(DvInstanceName=Instance001,DvJcmdTokenFile=/home/oracle/token.txt)\";\n"
    "change backuppiece \"df_a1\", \"df_a3\", \"df_b1\" unavailable;\n"
    "delete backuppiece \"df_a1\", \"df_a3\", \"df_b1\";\n"
    "release channel pelicote_sbt;\n"
    "}\n";

TEST_F(AgeingTest, PruneDeletesThroughRmanWhatItsRepositoryRecords) {
    install_rman({});
    const AgeingSummary summary = prune();

    EXPECT_EQ(read_text(script_path()), EXAMPLE_SCRIPT);
    EXPECT_EQ(rman_lines(),
              (std::vector<std::string>{std::string("connect target ") + SOURCE_STRING,
                                        std::string("connect catalog ") + CATALOG_STRING,
                                        "@" + script_path(), "exit;"}));
    const json start = testing::read_records(rman_record()).at(0);
    EXPECT_EQ(start["env"], (json{{"PATH", oracle_home() + "/bin:" + std::getenv("PATH")},
                                  {"ORACLE_SID", "ORCL"},
                                  {"ORACLE_HOME", oracle_home()}}));
    // The EXPIRED pieces were deleted too, and their catalog rows are gone.
    EXPECT_TRUE(catalog_handles().empty());
    EXPECT_EQ(summary.deleted, 3u);
    EXPECT_EQ(summary_line("ORCL", summary, true),
              "Source ORCL: RMAN deleted 3 of 3 aged pieces in 2 jobs (transcript " +
                  dir.file("jobs/RMAN_ORCL.out") + ")");

    const std::string text = transcript();
    EXPECT_TRUE(text.starts_with("RMAN\nconnect target...\nconnect catalog...\n")) << text;
    EXPECT_NE(text.find("Recovery Manager complete."), std::string::npos) << text;
    EXPECT_TRUE(logged_in_order(
        {"DEBUG:__main__:Gathering list of aged Oracle backup pieces",
         "DEBUG:__main__:Writing RMAN script to " + script_path(), "DEBUG:__main__:Setting oraenv",
         "DEBUG:__main__:Aging backup pieces", "DEBUG:__main__:Successfully completed subprocess"}))
        << log_text();
    EXPECT_EQ(log_text().find("ERROR"), std::string::npos) << log_text();
    expect_no_password();
}

TEST_F(AgeingTest, ARefusedLoginFailsBeforeTheScriptRuns) {
    const struct {
        bool target;
        std::string wrong;
        std::string message;
        std::string transcript;
        size_t lines_sent;
    } cases[] = {
        {true, "sys/Wrong#Secret1@dbhost:1521/ORCL", "Invalid login information for target ORCL",
         "RMAN\nconnect target...\n", 1},
        {false, "rcat/Wrong#Secret2@cathost:1521/RCAT",
         "Invalid login information for catalog ORCL",
         "RMAN\nconnect target...\nconnect catalog...\n", 2},
    };
    install_rman({});
    for (const auto& c : cases) {
        fs::remove(rman_record());
        Credentials saved = credentials;
        (c.target ? credentials.sourcedb_strings.at(0) : credentials.catalogdb_string) = c.wrong;
        EXPECT_EQ(prune_failure(), c.message) << c.wrong;
        credentials = saved;
        EXPECT_EQ(transcript(), c.transcript) << c.wrong;
        EXPECT_EQ(rman_lines().size(), c.lines_sent) << c.wrong;
        EXPECT_TRUE(
            logged_in_order({"ERROR:__main__:Something went wrong with setting oraenv or RMAN",
                             "ERROR:__main__:" + c.message}))
            << c.wrong;
    }
    EXPECT_EQ(catalog_handles().size(), 3u);
    expect_no_password();
}

TEST_F(AgeingTest, PiecesTheMediaManagerRefusesFailTheSourceAndAreNamed) {
    install_rman({{"media_refuses", {"df_a1", "df_b1"}}});
    EXPECT_EQ(prune_failure(), "RMAN deleted 1 of 3 aged pieces. Check logs for more details.");
    EXPECT_EQ(rman_lines().back(), "exit;");
    EXPECT_EQ(catalog_handles(), (std::vector<std::string>{"df_a1", "df_b1"}));
    EXPECT_TRUE(logged_in_order(
        {"ERROR:__main__:RMAN did not confirm the deletion of 2 pieces: df_a1, df_b1",
         "ERROR:__main__:ORA-19509: failed to delete sequential file, handle=\"df_a1\", "
         "parms=\"\"",
         "ERROR:__main__:ORA-19509: failed to delete sequential file, handle=\"df_b1\", "
         "parms=\"\""}))
        << log_text();
}

// A warning of RMAN's that fails nothing is passed on as a warning, and the source completes.
TEST_F(AgeingTest, RmanLinesOfAPruneThatDeletedEveryPieceAreWarnings) {
    const std::string warning = "RMAN-08591: WARNING: invalid archived log deletion policy";
    install_rman({{"delete_warning", warning}});
    const AgeingSummary summary = prune();

    EXPECT_EQ(summary.deleted, 3u);
    EXPECT_NE(log_text().find("WARNING:__main__:" + warning + "\n"), std::string::npos)
        << log_text();
    EXPECT_EQ(log_text().find("ERROR"), std::string::npos) << log_text();
}

TEST_F(AgeingTest, PiecesUnknownToTheRepositoryAreListedBesideTheTranscript) {
    for (const char* setting : {"fails_command", "skipped"}) {
        SCOPED_TRACE(setting);
        column(catalog_db(), "DELETE FROM RC_BACKUP_PIECE");
        recorded.clear();
        record({{"df_a1", "X"}, {"df_a3", "U"}});  // df_b1 is an orphan RMAN never knew
        install_rman({{"unknown_handle", setting}});
        const AgeingSummary summary = prune();

        EXPECT_EQ(summary.deleted, 2u);
        EXPECT_TRUE(catalog_handles().empty());
        const std::string csv = dir.file("jobs/RMAN_ORCL_unknown.csv");
        EXPECT_EQ(read_text(csv), "JobID,PieceList\r\n812,df_b1\r\n");
        EXPECT_EQ(summary_line("ORCL", summary, true),
                  "Source ORCL: RMAN deleted 2 of 3 aged pieces in 2 jobs (transcript " +
                      dir.file("jobs/RMAN_ORCL.out") + "); 1 unknown to RMAN, listed in " + csv);
        EXPECT_NE(log_text().find("WARNING:__main__:RMAN's repository has no record of 1 piece "
                                  "of the aged pieces, so RMAN cannot delete them: df_b1; they "
                                  "are listed in " +
                                  csv),
                  std::string::npos)
            << log_text();
        EXPECT_EQ(read_text(script_path()).find("df_b1"), std::string::npos);
    }
}

// Should RMAN's repository know less than the program was told (a piece removed in between),
// what RMAN did is still reported truthfully under either behaviour of RMAN.
TEST_F(AgeingTest, AHandleRmanDoesNotKnowAfterAllIsReportedAsNotDeleted) {
    const struct {
        const char* setting;
        const char* message;
        const char* unconfirmed;
    } cases[] = {
        {"fails_command", "RMAN deleted 0 of 4 aged pieces. Check logs for more details.",
         "4 pieces: df_a1, df_a3, df_b1, ghost"},
        {"skipped", "RMAN deleted 3 of 4 aged pieces. Check logs for more details.",
         "1 piece: ghost"},
    };
    JobMap jobs = example_candidates();
    jobs.put("814", {"ghost"});
    recorded.push_back("ghost");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        install_rman({{"unknown_handle", c.setting}});
        try {
            prune(jobs);
            ADD_FAILURE() << "ageing did not fail";
        } catch (const Error& failure) {
            EXPECT_EQ(std::string(failure.what()), c.message);
        }
        EXPECT_TRUE(logged_in_order(
            {std::string("ERROR:__main__:RMAN did not confirm the deletion of ") + c.unconfirmed}))
            << log_text();
    }
}

TEST_F(AgeingTest, AClosingSequenceThatFailsIsOnlyLogged) {
    install_rman({{"no_exit_banner", true}});
    EXPECT_NO_THROW(prune());
    EXPECT_EQ(rman_lines().back(), "exit;");
    const std::string log = log_text();
    const size_t error = log.find("ERROR:__main__:");
    ASSERT_NE(error, std::string::npos) << log;  // the failed wait for "Recovery Manager complete."
    EXPECT_NE(log.find("Recovery Manager complete.", error), std::string::npos) << log;
    EXPECT_LT(error, log.find("DEBUG:__main__:Successfully completed subprocess\n")) << log;
}

TEST_F(AgeingTest, FailuresBeforeRmanTalksAreLoggedAndPassedOn) {
    install_rman({});
    // No Oracle home for ORCL: the transcript stays empty and RMAN never starts.
    QUENNIX = testing::install_fake(dir.file("bin"), "Quennix", "fake_quennix",
                                    {{"findOracleDBs", {{"file", "OTHER|/x\n"}}}});
    EXPECT_EQ(prune_failure(), "Could not get Oracle home from Quennix for database ORCL");
    EXPECT_EQ(transcript(), "");
    EXPECT_TRUE(logged_in_order(
        {"ERROR:__main__:Something went wrong with setting oraenv or RMAN",
         "ERROR:__main__:Could not get Oracle home from Quennix for database ORCL"}));

    // No working folder: the script cannot be written.
    WORKING_DIRECTORY = dir.file("gone");
    const std::string message = prune_failure();
    EXPECT_NE(message.find("Could not create a file in " + dir.file("gone")), std::string::npos)
        << message;
    EXPECT_TRUE(
        logged_in_order({"ERROR:__main__:Something went wrong when trying to write RMAN script",
                         "ERROR:__main__:" + message}));
    EXPECT_FALSE(fs::exists(rman_record()));

    // A handle that cannot be quoted fails the script before anything is written or deleted.
    WORKING_DIRECTORY = dir.file("work");
    fs::remove(script_path());  // left by the first case
    JobMap jobs = example_candidates();
    jobs.put("814", {"evil\", \"df_c1"});
    recorded.push_back("evil\", \"df_c1");
    EXPECT_THROW(prune(jobs), Error);
    EXPECT_FALSE(fs::exists(script_path()));
    EXPECT_TRUE(logged_in_order(
        {"ERROR:__main__:Something went wrong when trying to write RMAN script",
         "ERROR:__main__:The backup piece handle \"evil\\\", \\\"df_c1\" cannot be named in an "
         "RMAN script: it holds a double quote or a line break"}))
        << log_text();
    EXPECT_FALSE(fs::exists(rman_record()));
}

TEST_F(AgeingTest, NothingAgedStartsNothing) {
    install_rman({});
    JobMap none;
    none.put("811", {});
    prune(none);
    EXPECT_TRUE(logged_in_order({"DEBUG:__main__:Gathering list of aged Oracle backup pieces",
                                 "DEBUG:__main__:No backups found to be aged"}));
    EXPECT_FALSE(fs::exists(script_path()));
    EXPECT_TRUE(fs::is_empty(dir.file("jobs")));
    EXPECT_FALSE(fs::exists(rman_record()));
    EXPECT_FALSE(fs::exists(quennix_record()));
}

class ReportTest : public AgeingTest {
  protected:
    // Runs report mode; returns what it printed.
    std::string report(const JobMap& candidates, const std::string& folder) {
        std::ostringstream out;
        auto* saved = std::cout.rdbuf(out.rdbuf());
        try {
            age_backup_pieces(find_aged_pieces(candidates, NOTHING_ELSE), NOTHING_ELSE, credentials,
                              0, false, folder, "unused");
        } catch (...) {
            std::cout.rdbuf(saved);
            throw;
        }
        std::cout.rdbuf(saved);
        return out.str();
    }

    std::vector<std::string> reports() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.file("reports"))) names.push_back(e.path());
        return names;
    }
};

TEST_F(ReportTest, WritesOneRowPerJobWithAgedHandles) {
    EXPECT_EQ(report(example_candidates(), dir.file("reports") + "/"), "");
    const auto files = reports();
    ASSERT_EQ(files.size(), 1u);
    const std::string name = fs::path(files[0]).filename();
    EXPECT_TRUE(name.starts_with("Pelicote_ORCL_") && name.ends_with(".csv")) << name;
    EXPECT_EQ(read_text(files[0]), "JobID,PieceList\r\n811,df_a1,df_a3\r\n812,df_b1\r\n");
    EXPECT_TRUE(logged_in_order({"DEBUG:__main__:Writing difference to file " + files[0],
                                 "DEBUG:__main__:Successfully wrote to file"}));

    JobMap quoted;
    quoted.put("9", {"x,y", "q\"h"});
    fs::remove(files[0]);
    report(quoted, dir.file("reports"));
    EXPECT_EQ(read_text(reports().at(0)), "JobID,PieceList\r\n9,\"x,y\",\"q\"\"h\"\r\n");
}

TEST_F(ReportTest, NoDifferenceWritesNoFile) {
    JobMap none;
    none.put("811", {});
    EXPECT_EQ(report(none, dir.file("reports")),
              "No difference found between Dravelin and Oracle backups\n");
    EXPECT_TRUE(reports().empty());
    EXPECT_TRUE(logged_in_order(
        {"DEBUG:__main__:No difference found between Dravelin and Oracle backups"}));
}

TEST_F(ReportTest, AReportThatCannotBeWrittenFails) {
    EXPECT_THROW(report(example_candidates(), dir.file("no such folder")), Error);
    const std::string log = log_text();
    EXPECT_NE(log.find("ERROR:__main__:Could not write to file " + dir.file("no such folder") +
                       "/Pelicote_ORCL_"),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace pelicote
