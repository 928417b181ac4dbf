#include "Pelicote/Ageing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "FakeTools.h"
#include "Pelicote/Installation.h"
#include "TestSupport.h"
#include "util/Error.h"
#include "util/Log.h"

namespace pelicote {
namespace {

using nlohmann::json;
using testing::read_text;
using testing::TempDir;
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
    EXPECT_EQ(strings(aged.rows[0]), (std::vector<std::string>{"811", "old1"}));
    EXPECT_EQ(strings(aged.rows[1]), (std::vector<std::string>{"814", "old2", "old2"}));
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

TEST(RmanScript, WritesTheFiveLinesForEachPlatform) {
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
        EXPECT_EQ(
            rman_script_lines(c.os, "/opt/backup/Base", "Instance001", "/home/oracle/token.txt",
                              EXAMPLE_AGED),
            (std::vector<std::string>{
                "run{",
                "configure channel device type 'sbt_tape' PARMS=\"" + c.library + params + "\";",
                "delete backuppiece \"df_a1\", \"df_a3\", \"df_b1\";",
                "configure channel device type 'sbt_tape' clear;",
                "}",
            }))
            << static_cast<int>(c.os);
    }
    // A relative token path stays relative; a handle is written between its quotes unchanged.
    const auto lines = rman_script_lines(platform::Os::Linux, "/b/", "Instance001", "token.txt",
                                         {"x,y", "dup", "dup"});
    EXPECT_EQ(lines[1],
              "configure channel device type 'sbt_tape' PARMS=\"SBT_LIBRARY=/b/libobk.so,"
              "ENV=(DvInstanceName=Instance001,DvJcmdTokenFile=token.txt)\";");
    EXPECT_EQ(lines[2], "delete backuppiece \"x,y\", \"dup\", \"dup\";");

    // A handle that would end its quotes early could name other pieces or commands.
    for (const char* handle : {"a\", \"df_c1", "a\nb", "a\r"}) {
        EXPECT_THROW(rman_script_lines(platform::Os::Linux, "/b", "I", "t", {"ok", handle}), Error)
            << handle;
    }
}

// A site with a fake agent tool that reports `oracle_home` for ORCL, and a fake RMAN there.
class AgeingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* sub : {"work", "jobs", "bin", "reports", "oh/bin", "private"})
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
        log::open_log_file(log_path());
    }
    void TearDown() override { log::close_log_file(); }

    // Puts RMAN into the Oracle home: a script whose first line starts the fake with its config,
    // so that no shell stands between us and the fake's environment. Config and record hold the
    // passwords, so they live in a folder that the secret scan leaves out.
    void install_rman(json config) {
        config["record"] = rman_record();
        config["script_copy"] = dir.file("private/script_copy");
        write_text(dir.file("private/rman.json"), config.dump());
        const std::string rman = oracle_home() + "/bin/rman";
        write_text(rman, "#!" + testing::fake_program("fake_rman") + " " +
                             dir.file("private/rman.json") + "\n");
        ::chmod(rman.c_str(), 0755);
    }

    void prune(const JobMap& candidates = example_candidates()) {
        age_backup_pieces(find_aged_pieces(candidates, NOTHING_ELSE), credentials, 0, true,
                          std::nullopt, "/home/oracle/token.txt");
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
    std::string rman_record() const { return dir.file("private/rman.jsonl"); }
    std::string quennix_record() const { return dir.file("quennix.jsonl"); }
    std::string log_path() const { return dir.file("test.log"); }
    std::string log_text() const { return read_text(log_path()); }
    std::string transcript() const { return read_text(dir.file("jobs/RMAN_ORCL.out")); }
    std::string script_path() const { return dir.file("work/DeleteBackupPieces.rman"); }

    // True when `lines`, each a whole log record, stand in the log in this order.
    bool logged_in_order(const std::vector<std::string>& lines) const {
        const std::string log = log_text();
        size_t at = 0;
        for (const auto& line : lines) {
            at = log.find(line + "\n", at);
            if (at == std::string::npos) return false;
        }
        return true;
    }

    TempDir dir;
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
    "configure channel device type 'sbt_tape' PARMS=\"SBT_LIBRARY=/opt/backup/Base/libobk.so,"
    "ENV=(DvInstanceName=Instance001,DvJcmdTokenFile=/home/oracle/token.txt)\";\n"
    "delete backuppiece \"df_a1\", \"df_a3\", \"df_b1\";\n"
    "configure channel device type 'sbt_tape' clear;\n"
    "}\n";

TEST_F(AgeingTest, PruneRunsTheScriptInRmanConnectedToTargetAndCatalog) {
    install_rman(
        {{"target", {{"expect", SOURCE_STRING}}}, {"catalog", {{"expect", CATALOG_STRING}}}});
    prune();

    EXPECT_EQ(read_text(script_path()), EXAMPLE_SCRIPT);
    EXPECT_EQ(read_text(dir.file("private/script_copy")), EXAMPLE_SCRIPT);
    EXPECT_EQ(rman_lines(),
              (std::vector<std::string>{std::string("connect target ") + SOURCE_STRING,
                                        std::string("connect catalog ") + CATALOG_STRING,
                                        "@" + script_path(), "exit;"}));
    const json start = testing::read_records(rman_record()).at(0);
    EXPECT_EQ(start["env"], (json{{"PATH", oracle_home() + "/bin:" + std::getenv("PATH")},
                                  {"ORACLE_SID", "ORCL"},
                                  {"ORACLE_HOME", oracle_home()}}));

    const std::string text = transcript();
    EXPECT_TRUE(text.starts_with("RMAN\nconnect target...\nconnect catalog...\n")) << text;
    EXPECT_NE(text.find("backup piece handle=df_b1"), std::string::npos) << text;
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
        const char* refused_at;
        std::string message;
        std::string transcript;
        size_t lines_sent;
    } cases[] = {
        {"target", "Invalid login information for target ORCL", "RMAN\nconnect target...\n", 1},
        {"catalog", "Invalid login information for catalog ORCL",
         "RMAN\nconnect target...\nconnect catalog...\n", 2},
    };
    for (const auto& c : cases) {
        fs::remove(rman_record());
        install_rman({{c.refused_at, {{"result", "ORA-01017"}}}});
        EXPECT_EQ(prune_failure(), c.message) << c.refused_at;
        EXPECT_EQ(transcript(), c.transcript) << c.refused_at;
        EXPECT_EQ(rman_lines().size(), c.lines_sent) << c.refused_at;
        EXPECT_TRUE(
            logged_in_order({"ERROR:__main__:Something went wrong with setting oraenv or RMAN",
                             "ERROR:__main__:" + c.message}))
            << c.refused_at;
    }
    expect_no_password();
}

TEST_F(AgeingTest, AScriptErrorStillClosesRmanAndThenFails) {
    install_rman({{"script_error",
                   "RMAN-00571: ==========\nRMAN-00569: ===== ERROR MESSAGE STACK FOLLOWS =====\n"
                   "RMAN-06091: no channel allocated for maintenance"}});
    const std::string message =
        "Something went wrong with deleting backup pieces. Check logs for more details.";
    EXPECT_EQ(prune_failure(), message);
    EXPECT_EQ(rman_lines().back(), "exit;");
    // The precursor is what RMAN printed after the catalog's answer up to the "ERROR": here
    // the pieces it deleted before it failed, its lines joined into the one record. The error
    // stack's lines after the "ERROR" follow, for they say what went wrong.
    const std::string log = log_text();
    const std::string head =
        "ERROR:__main__:Something went wrong with deleting backup pieces\n"
        "ERROR:__main__:Precursor to error: ";
    const std::string tail =
        "; backup piece handle=df_b1 RECID=3 STAMP=1066000003; "
        "RMAN-00571: ==========; RMAN-00569: ===== \n"
        "ERROR:__main__:RMAN-06091: no channel allocated for maintenance\n"
        "ERROR:__main__:Something went wrong with setting oraenv or RMAN\n"
        "ERROR:__main__:" +
        message + "\n";
    const size_t start = log.find(head);
    ASSERT_NE(start, std::string::npos) << log;
    EXPECT_NE(log.find(tail, start), std::string::npos) << log;
    EXPECT_EQ(log.find("Successfully completed subprocess"), std::string::npos);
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
    EXPECT_THROW(age_backup_pieces(find_aged_pieces(jobs, NOTHING_ELSE), credentials, 0, true,
                                   std::nullopt, "t"),
                 Error);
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
            age_backup_pieces(find_aged_pieces(candidates, NOTHING_ELSE), credentials, 0, false,
                              folder, "unused");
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
