#include "Pelicote/Ageing.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "FakeTools.h"
#include "Pelicote/pieces/PieceListing.h"
#include "Pelicote/prune/RmanScript.h"
#include "Pelicote/site/Installation.h"
#include "SimOracle.h"
#include "TestSupport.h"
#include "util/Error.h"
#include "util/Log.h"

namespace pelicote {
namespace {

using nlohmann::json;
using testing::contains;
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

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::vector<std::string> strings(const std::vector<std::string_view>& views) {
    return {views.begin(), views.end()};
}

// RMAN lists nothing as available beyond the catalog's range list.
const StillAvailable NOTHING_ELSE = [] { return TextList(); };

// Report mode never asks the Nexhold again.
const StillListed NOT_ASKED = [](const StringSet&) -> TextList {
    throw Error("report mode asked the Nexhold again");
};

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

TEST(RmanScript, AllocatesItsChannelInTheBlockAndDeletesWithoutPrompt) {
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
                      "delete noprompt backuppiece \"df_a1\", \"df_a3\", \"df_b1\";",
                      "release channel pelicote_sbt;",
                      "}",
                  }))
            << static_cast<int>(c.os);
    }
    // A relative token path stays relative; a handle is written between its quotes unchanged.
    const std::vector<std::string_view> odd{"x,y", "dup", "dup"};
    const auto lines =
        rman_script_lines(platform::Os::Linux, "/b/", "Instance001", "token.txt", odd);
    EXPECT_EQ(lines[1],
              "allocate channel pelicote_sbt device type 'sbt_tape' PARMS=\"SBT_LIBRARY=/b/"
              "libobk.so,ENV=(DvInstanceName=Instance001,DvJcmdTokenFile=token.txt)\";");
    EXPECT_EQ(lines[2], "delete noprompt backuppiece \"x,y\", \"dup\", \"dup\";");

    // A handle that would end its quotes early could name other pieces or commands.
    for (const char* handle : {"a\", \"df_c1", "a\nb", "a\r"}) {
        const std::vector<std::string_view> named{"ok", handle};
        EXPECT_THROW(rman_script_lines(platform::Os::Linux, "/b", "I", "t", named), Error)
            << handle;
        EXPECT_THROW(check_nameable(named), Error) << handle;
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
        install_quennix(example_listing());
        testing::create_sim_database(source_db());
        testing::add_user(source_db(), "sys", "Src#Secret1", true);
        testing::create_sim_database(catalog_db());
        testing::add_user(catalog_db(), "rcat", "Cat#Secret2");
        testing::add_database(catalog_db(), 1234, "ORCL");
        testing::set_database_identity(source_db(), 1234, "ORCL");
        record(EXAMPLE_RECORDS);
        log::open_log_file(log_path());
    }
    void TearDown() override { log::close_log_file(); }

    // The agent tool: the Oracle home of ORCL, and the Nexhold's listing `listing` less what
    // the simulated media manager removed.
    void install_quennix(const std::string& listing, json relisting = json::object()) {
        if (relisting.empty())
            relisting = {
                {"output", "INFO listed\n"}, {"file", listing}, {"media_removed", media_removed()}};
        QUENNIX = testing::install_fake(
            dir.file("bin"), "Quennix", "fake_quennix",
            {{"record", quennix_record()},
             {"findOracleDBs",
              {{"output", "INFO found\n"}, {"file", "ORCL|" + oracle_home() + "\n"}}},
             {"getJobsBkpPieces", {{"default", relisting}}}});
    }

    // The listing file of `jobs`: two leading rows, the database row, the job rows.
    static std::string listing_of(const std::vector<std::pair<std::string, std::string>>& jobs) {
        std::string text = "x\r\ny\r\n1234,ORCL\r\n";
        for (const auto& [id, handles] : jobs)
            text += id + (handles.empty() ? "" : ",") + handles + "\r\n";
        return text;
    }
    static std::string example_listing() {
        return listing_of({{"811", "df_a1,df_a2,df_a3"}, {"812", "df_b1"}, {"813", "df_c1"}});
    }

    // Replaces what RMAN's repository records with `pieces`.
    void rerecord(const std::vector<std::pair<std::string, std::string>>& pieces) {
        column(catalog_db(), "DELETE FROM RC_BACKUP_PIECE");
        recorded.clear();
        record(pieces);
    }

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
        config["media_removed"] = media_removed();
        write_text(dir.file("private/rman.json"), config.dump());
        const std::string rman = oracle_home() + "/bin/rman";
        write_text(rman, "#!" + testing::fake_program("fake_rman") + " " +
                             dir.file("private/rman.json") + "\n");
        ::chmod(rman.c_str(), 0755);
    }

    // Prunes `candidates`; the second listing runs the agent tool as a run does.
    AgeingSummary prune(const JobMap& candidates = example_candidates()) {
        std::ostringstream out;
        auto* saved = std::cout.rdbuf(out.rdbuf());
        struct Restore {
            std::streambuf* saved;
            ~Restore() { std::cout.rdbuf(saved); }
        } restore{saved};
        return age_backup_pieces(
            find_aged_pieces(candidates, NOTHING_ELSE),
            [&] {
                TextList list;
                for (const auto& h : recorded) list.push_back(h);
                return list;
            },
            [&](const StringSet& asked) {
                return get_still_listed(credentials, DateTime{}, DateTime{}, 0, asked);
            },
            credentials, 0, true, std::nullopt, "/home/oracle/token.txt");
    }

    std::string prune_failure(const JobMap& candidates = example_candidates()) {
        try {
            prune(candidates);
        } catch (const Error& failure) {
            return failure.what();
        }
        ADD_FAILURE() << "ageing did not fail";
        return {};
    }

    // The handles the simulated media manager removed.
    std::vector<std::string> removed_from_media() const {
        std::vector<std::string> handles;
        if (!fs::exists(media_removed())) return handles;
        for (const auto& line : testing::lines_of(read_text(media_removed())))
            handles.push_back(json::parse(line).get<std::string>());
        return handles;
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
    std::string media_removed() const { return dir.file("private/media.jsonl"); }
    std::string jobs_file(const std::string& name) const { return dir.file("jobs/" + name); }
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
    "delete noprompt backuppiece \"df_a1\", \"df_a3\", \"df_b1\";\n"
    "release channel pelicote_sbt;\n"
    "}\n";

const std::vector<std::pair<std::string, std::string>> ALL_UNAVAILABLE{
    {"df_a1", "U"}, {"df_a3", "U"}, {"df_b1", "U"}};

// RMAN's table: the UNAVAILABLE piece is deleted; the EXPIRED ones it finds on the media it
// keeps, with their status, and the source still completes.
TEST_F(AgeingTest, PruneLetsRmanKeepWhatItsTableKeeps) {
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
    EXPECT_EQ(
        column(catalog_db(), "SELECT HANDLE || '=' || STATUS FROM RC_BACKUP_PIECE ORDER BY 1"),
        (std::vector<std::string>{"df_a1=X", "df_b1=X"}));
    EXPECT_EQ(removed_from_media(), std::vector<std::string>{"df_a3"});
    EXPECT_EQ(summary.deleted, 1u);
    EXPECT_EQ(summary.kept, 2u);
    const std::string kept_csv = jobs_file("RMAN_ORCL_kept.csv");
    EXPECT_EQ(read_text(kept_csv), "JobID,PieceList\r\n811,df_a1\r\n812,df_b1\r\n");
    EXPECT_EQ(summary_line("ORCL", summary, true),
              "Source ORCL: RMAN deleted 1 of 3 aged pieces in 2 jobs (transcript " +
                  jobs_file("RMAN_ORCL.out") + "); 2 kept by RMAN, listed in " + kept_csv);
    EXPECT_TRUE(contains(log_text(),
                         "WARNING:__main__:RMAN kept 2 pieces: its records say "
                         "EXPIRED, yet it found them on the media (RMAN-06207): "
                         "df_a1, df_b1; they are listed in " +
                             kept_csv + ". Run a CROSSCHECK"))
        << log_text();

    const std::string text = transcript();
    EXPECT_TRUE(text.starts_with("RMAN\nconnect target...\nconnect catalog...\n")) << text;
    EXPECT_NE(text.find("Recovery Manager complete."), std::string::npos) << text;
    EXPECT_TRUE(
        logged_in_order({"DEBUG:__main__:Gathering list of aged Oracle backup pieces",
                         "DEBUG:__main__:Writing RMAN script to " + script_path(),
                         "DEBUG:__main__:Setting oraenv", "DEBUG:__main__:Aging backup pieces",
                         "INFO:__main__:ORCL: RMAN deleted 1 of 3 aged pieces (batch 1 of 1)",
                         "DEBUG:__main__:Successfully completed subprocess",
                         "DEBUG:__main__:Listing the pieces of source ORCL on the Nexhold again"}))
        << log_text();
    EXPECT_EQ(log_text().find("ERROR"), std::string::npos) << log_text();
    expect_no_password();
}

// For an UNAVAILABLE piece RMAN ignores the media manager's refusal and prints "deleted": only
// the Nexhold's listing shows that the piece is still there.
TEST_F(AgeingTest, APieceTheNexholdStillListsIsNotDeleted) {
    rerecord(ALL_UNAVAILABLE);
    install_rman({{"media_refuses", {"df_a1"}}});
    EXPECT_EQ(prune_failure(), "RMAN deleted 2 of 3 aged pieces. Check logs for more details.");
    EXPECT_TRUE(catalog_handles().empty());  // RMAN dropped every record
    EXPECT_EQ(read_text(jobs_file("RMAN_ORCL_not_deleted.csv")),
              "JobID,PieceList\r\n811,df_a1\r\n");
    EXPECT_TRUE(logged_in_order(
        {"ERROR:__main__:The Nexhold still lists 1 piece that RMAN reported deleted: df_a1",
         "ERROR:__main__:1 piece not deleted: df_a1; they are listed in " +
             jobs_file("RMAN_ORCL_not_deleted.csv"),
         "ERROR:__main__:Source ORCL: RMAN deleted 2 of 3 aged pieces in 2 jobs (transcript " +
             jobs_file("RMAN_ORCL.out") + "); 1 not deleted, listed in " +
             jobs_file("RMAN_ORCL_not_deleted.csv")}))
        << log_text();
}

// If the Nexhold cannot be asked after RMAN, nothing counts as proven.
TEST_F(AgeingTest, ASecondListingThatFailsProvesNothing) {
    rerecord(ALL_UNAVAILABLE);
    install_rman({});
    install_quennix({}, {{"output", "Segmentation fault\n"}, {"exit", 139}});
    EXPECT_EQ(prune_failure(), "RMAN deleted 0 of 3 aged pieces. Check logs for more details.");
    EXPECT_TRUE(catalog_handles().empty());
    EXPECT_TRUE(logged_in_order(
        {"ERROR:__main__:Encountered an error running Quennix",
         "ERROR:__main__:The Nexhold could not be asked whether the 3 pieces RMAN reported "
         "deleted are gone",
         "ERROR:__main__:Source ORCL: RMAN confirmed 3 of 3 aged pieces in 2 jobs, but the "
         "Nexhold could not be asked whether they are gone (transcript " +
             jobs_file("RMAN_ORCL.out") + "); 3 not deleted, listed in " +
             jobs_file("RMAN_ORCL_not_deleted.csv")}))
        << log_text();
}

// However RMAN ends, the account is made from what it printed and from the Nexhold.
TEST_F(AgeingTest, RmanEndingEarlyIsAccountedFor) {
    rerecord(ALL_UNAVAILABLE);
    for (const char* how : {"killed", "exit0", "exit1", "cut"}) {
        SCOPED_TRACE(how);
        fs::remove(media_removed());
        rerecord(ALL_UNAVAILABLE);
        install_rman({{"end_after", {{"deletions", 1}, {"how", how}}}});
        EXPECT_EQ(prune_failure(), "RMAN deleted 1 of 3 aged pieces. Check logs for more details.");
        // "cut" removed df_a3 from the media too, but RMAN never said so whole.
        EXPECT_EQ(read_text(jobs_file("RMAN_ORCL_not_deleted.csv")),
                  "JobID,PieceList\r\n811,df_a3\r\n812,df_b1\r\n");
        EXPECT_TRUE(contains(log_text(),
                             "ERROR:__main__:RMAN stopped after 1 of 1 batches: rman "
                             "ended before"))
            << log_text();
    }
}

// Batches of at most 1,000 handles, each in a script of its own; a batch that RMAN fails
// leaves the others to run.
TEST_F(AgeingTest, ManyPiecesGoInBatchesAndAFailingBatchStopsNoOther) {
    JobMap jobs;
    std::vector<std::string> handles;
    std::vector<std::pair<std::string, std::string>> records;
    std::string listing_row;
    for (int i = 0; i < 2500; ++i) {
        handles.push_back("p" + std::to_string(i));
        records.emplace_back(handles.back(), "U");
        listing_row += (i ? "," : "") + handles.back();
    }
    std::vector<std::string_view> views(handles.begin(), handles.end());
    views.insert(views.begin() + 10, "ghost");  // the repository forgets it: batch 1 fails whole
    jobs.put("900", views);
    rerecord(records);
    recorded.push_back("ghost");
    install_quennix(listing_of({{"900", listing_row + ",ghost"}}));
    install_rman({{"unknown_handle", "fails_command"}});

    // Batch 1 holds the ghost and 999 others; batches 2 and 3 hold 1,000 and 501.
    EXPECT_EQ(prune_failure(jobs),
              "RMAN deleted 1501 of 2501 aged pieces. Check logs for more "
              "details.");
    const std::string scripts = read_text(dir.file("private/script_copy"));
    EXPECT_EQ(occurrences(scripts, "run{"), 3u);
    EXPECT_EQ(occurrences(scripts, "delete noprompt backuppiece"), 3u);
    // No script names more than a batch.
    for (const auto& script : testing::lines_of(scripts))
        EXPECT_LE(occurrences(script, "\", \""), RMAN_BATCH - 1);
    const auto sent = rman_lines();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "@" + script_path()), 3);
    EXPECT_TRUE(logged_in_order(
        {"INFO:__main__:ORCL: RMAN deleted 0 of 2,501 aged pieces (batch 1 of 3)",
         "INFO:__main__:ORCL: RMAN deleted 1,000 of 2,501 aged pieces (batch 2 of 3)",
         "INFO:__main__:ORCL: RMAN deleted 1,501 of 2,501 aged pieces (batch 3 of 3)"}))
        << log_text();
    EXPECT_EQ(catalog_handles().size(), 999u);
}

TEST_F(AgeingTest, AnyErrorAtConnectFailsAtOnceWithRmansLines) {
    const struct {
        bool target;
        std::string wrong;  // a wrong connect string, or empty
        json errors;
        std::string message;
        std::string logged;
        std::string transcript;
        size_t lines_sent;
    } cases[] = {
        {true,
         "sys/Wrong#Secret1@dbhost:1521/ORCL",
         {},
         "Invalid login information for target ORCL",
         "ORA-01017: invalid username/password; logon denied",
         "RMAN\nconnect target...\n",
         1},
        {false,
         "rcat/Wrong#Secret2@cathost:1521/RCAT",
         {},
         "Invalid login information for catalog ORCL",
         "RMAN-04004: error from recovery catalog database: ORA-01017: invalid "
         "username/password; logon denied",
         "RMAN\nconnect target...\nconnect catalog...\n",
         2},
        {true,
         "",
         {{"target", "ORA-28000: the account is locked"}},
         "RMAN could not connect to the target database of source ORCL: ORA-28000: the account "
         "is locked",
         "ORA-28000: the account is locked",
         "RMAN\nconnect target...\n",
         1},
        {false,
         "",
         {{"catalog", "ORA-01031: insufficient privileges"}},
         "RMAN could not connect to the catalog database of source ORCL: ORA-01031: "
         "insufficient privileges",
         "RMAN-04004: error from recovery catalog database: ORA-01031: insufficient privileges",
         "RMAN\nconnect target...\nconnect catalog...\n",
         2},
        {false,
         "rcat/Cat#Secret2@cathost:1521/NOSUCH",
         {},
         "RMAN could not connect to the catalog database of source ORCL: ORA-12514: "
         "TNS:listener does not currently know of service requested in connect descriptor",
         "RMAN-04004: error from recovery catalog database: ORA-12514: TNS:listener does not "
         "currently know of service requested in connect descriptor",
         "RMAN\nconnect target...\nconnect catalog...\n",
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        install_rman({{"connect_errors", c.errors}});
        fs::remove(rman_record());
        Credentials saved = credentials;
        if (!c.wrong.empty())
            (c.target ? credentials.sourcedb_strings.at(0) : credentials.catalogdb_string) =
                c.wrong;
        EXPECT_EQ(prune_failure(), c.message);
        credentials = saved;
        EXPECT_EQ(transcript(), c.transcript);
        EXPECT_EQ(rman_lines().size(), c.lines_sent);
        EXPECT_TRUE(
            logged_in_order({"ERROR:__main__:" + c.logged,
                             "ERROR:__main__:Something went wrong with setting oraenv or RMAN",
                             "ERROR:__main__:" + c.message}))
            << log_text();
    }
    EXPECT_EQ(catalog_handles().size(), 3u);
    expect_no_password();
}

// An RMAN that asks for a confirmation gets NO at once and deletes nothing.
TEST_F(AgeingTest, AConfirmationQuestionIsAnsweredNo) {
    rerecord(ALL_UNAVAILABLE);
    install_rman({{"confirmation", "always"}});
    EXPECT_EQ(prune_failure(), "RMAN deleted 0 of 3 aged pieces. Check logs for more details.");
    const auto lines = rman_lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[3], "NO");
    EXPECT_EQ(catalog_handles().size(), 3u);
    EXPECT_TRUE(removed_from_media().empty());
    EXPECT_TRUE(logged_in_order(
        {"ERROR:__main__:RMAN asked to confirm a deletion; it was answered NO",
         "ERROR:__main__:RMAN stopped after 1 of 1 batches: RMAN asked to confirm a deletion"}))
        << log_text();
}

// Handles that spell RMAN's own words mislead nothing: RMAN's echo of the script is not its
// answer.
TEST_F(AgeingTest, HandlesThatSpellRmansWordsMisleadNothing) {
    const std::vector<std::string> odd{
        "ERROR_1",
        "**end-of-file**",
        "RMAN> **end-of-file**",
        "ORA-00600",
        "RMAN-00569: x",
        "Do you really want to delete the above objects (enter YES or NO)?"};
    std::vector<std::pair<std::string, std::string>> records;
    std::string row;
    for (const auto& h : odd) {
        records.emplace_back(h, "U");
        row += "," + (h.find(',') == std::string::npos ? h : "\"" + h + "\"");
    }
    rerecord(records);
    install_quennix(listing_of({{"700", row.substr(1)}}));
    install_rman({});
    JobMap jobs;
    jobs.put("700", std::vector<std::string_view>(odd.begin(), odd.end()));
    const AgeingSummary summary = prune(jobs);
    EXPECT_EQ(summary.deleted, odd.size());
    EXPECT_TRUE(catalog_handles().empty());
    EXPECT_EQ(log_text().find("ERROR"), std::string::npos) << log_text();
}

TEST_F(AgeingTest, PiecesUnknownToTheRepositoryAreListedBesideTheTranscript) {
    for (const char* setting : {"fails_command", "skipped"}) {
        SCOPED_TRACE(setting);
        fs::remove(media_removed());
        rerecord({{"df_a1", "U"}, {"df_a3", "U"}});  // df_b1 is an orphan RMAN never knew
        install_rman({{"unknown_handle", setting}});
        const AgeingSummary summary = prune();

        EXPECT_EQ(summary.deleted, 2u);
        EXPECT_TRUE(catalog_handles().empty());
        const std::string csv = jobs_file("RMAN_ORCL_unknown.csv");
        EXPECT_EQ(read_text(csv), "JobID,PieceList\r\n812,df_b1\r\n");
        EXPECT_EQ(summary_line("ORCL", summary, true),
                  "Source ORCL: RMAN deleted 2 of 3 aged pieces in 2 jobs (transcript " +
                      jobs_file("RMAN_ORCL.out") + "); 1 unknown to RMAN, listed in " + csv);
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
        const char* not_deleted;
    } cases[] = {
        {"fails_command", "RMAN deleted 0 of 4 aged pieces. Check logs for more details.",
         "JobID,PieceList\r\n811,df_a1,df_a3\r\n812,df_b1\r\n814,ghost\r\n"},
        {"skipped", "RMAN deleted 3 of 4 aged pieces. Check logs for more details.",
         "JobID,PieceList\r\n814,ghost\r\n"},
    };
    JobMap jobs = example_candidates();
    jobs.put("814", {"ghost"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        fs::remove(media_removed());
        rerecord(ALL_UNAVAILABLE);
        recorded.push_back("ghost");
        install_rman({{"unknown_handle", c.setting}});
        EXPECT_EQ(prune_failure(jobs), c.message);
        EXPECT_EQ(read_text(jobs_file("RMAN_ORCL_not_deleted.csv")), c.not_deleted);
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
            age_backup_pieces(find_aged_pieces(candidates, NOTHING_ELSE), NOTHING_ELSE, NOT_ASKED,
                              credentials, 0, false, folder, "unused");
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
