// The RMAN simulator against RMAN's reference: what it refuses, the texts it prints, and the
// state it keeps. The prune tests rely on it being no more lenient than RMAN.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "FakeTools.h"
#include "SimOracle.h"
#include "TestSupport.h"

namespace pelicote::testing {
namespace {

const char* const TARGET = "connect target sys/pw@dbhost:1521/ORCL";
const char* const CATALOG = "connect catalog rcat/cpw@cathost:1521/RCAT";
const char* const CHANNEL =
    "allocate channel pelicote_sbt device type 'sbt_tape' PARMS=\"ENV=(X=1)\";\n";
const char* const SITE_SETTING =
    "configure channel device type 'sbt_tape' PARMS=\"ENV=(NB_ORA_POLICY=site)\";";

class FakeRman : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(tmp.file("oradata"));
        create_sim_database(db("ORCL"));
        add_user(db("ORCL"), "sys", "pw", true);
        create_sim_database(db("RCAT"));
        add_user(db("RCAT"), "rcat", "cpw");
        add_database(db("RCAT"), 77, "ORCL");
        set_database_identity(db("ORCL"), 77, "ORCL");
        for (const auto& [handle, status] : std::vector<std::pair<std::string, std::string>>{
                 {"exp1", "X"}, {"una1", "U"}, {"avl1", "A"}})
            add_backup_piece(db("RCAT"), {77, handle, status, "2024-01-01 00:00:00"});
    }

    std::string db(const std::string& name) const { return tmp.file("oradata/" + name + ".db"); }

    // Runs the simulator on `lines` typed at its prompt, after connecting to target and catalog.
    std::string session(const std::string& lines, nlohmann::json config = {}) {
        config["databases"] = tmp.file("oradata");
        write_text(tmp.file("rman.json"), config.dump());
        const auto result = run_program({fake_program("fake_rman"), tmp.file("rman.json")},
                                        std::string(TARGET) + "\n" + CATALOG + "\n" + lines);
        EXPECT_EQ(result.status, 0) << result.err;
        return result.out;
    }

    // The same, whatever the simulator's exit status.
    ProcessResult raw_session(const std::string& lines, nlohmann::json config) {
        config["databases"] = tmp.file("oradata");
        write_text(tmp.file("rman.json"), config.dump());
        return run_program({fake_program("fake_rman"), tmp.file("rman.json")},
                           std::string(TARGET) + "\n" + CATALOG + "\n" + lines);
    }

    bool catalog_has(const std::string& handle) {
        const auto rows = catalog_statuses();
        return std::any_of(rows.begin(), rows.end(),
                           [&](const std::string& row) { return row.starts_with(handle + "="); });
    }

    std::string script(const std::string& text) {
        write_text(tmp.file("script.rman"), text);
        return "@" + tmp.file("script.rman") + "\n";
    }

    std::vector<std::string> catalog_statuses() {
        std::vector<std::string> rows;
        sqlite3* h = nullptr;
        sqlite3_open(db("RCAT").c_str(), &h);
        sqlite3_exec(
            h, "SELECT HANDLE || '=' || STATUS FROM RC_BACKUP_PIECE ORDER BY HANDLE",
            [](void* out, int, char** v, char**) {
                static_cast<std::vector<std::string>*>(out)->push_back(v[0]);
                return 0;
            },
            &rows, nullptr);
        sqlite3_close(h);
        return rows;
    }

    TempDir tmp;
};

TEST_F(FakeRman, ConnectsAsTheReferenceShowsAndRefusesAWrongPassword) {
    const auto out = session("exit;\n");
    EXPECT_TRUE(contains(out, "Recovery Manager: Release 19.0.0.0.0 - Production on ")) << out;
    EXPECT_TRUE(contains(out, "connected to target database: ORCL (DBID=0)\n")) << out;
    EXPECT_TRUE(contains(out, "connected to recovery catalog database\n")) << out;
    EXPECT_TRUE(out.ends_with("Recovery Manager complete.\n")) << out;

    write_text(tmp.file("rman.json"), nlohmann::json{{"databases", tmp.file("oradata")}}.dump());
    const auto refused = run_program({fake_program("fake_rman"), tmp.file("rman.json")},
                                     "connect target sys/wrong@dbhost:1521/ORCL\nexit;\n");
    EXPECT_TRUE(contains(refused.out,
                         "RMAN-00569: =============== ERROR MESSAGE STACK FOLLOWS "
                         "===============\nRMAN-00571: ======================================"
                         "=====================\nRMAN-04005: error from target database: \n"
                         "ORA-01017: invalid username/password; logon denied\n"))
        << refused.out;
}

TEST_F(FakeRman, RefusesTheOldScriptWholeBecauseConfigureIsNoRunBlockCommand) {
    const auto out = session(script("run{\n" + std::string(SITE_SETTING) +
                                    "\ndelete backuppiece \"una1\";\n"
                                    "configure channel device type 'sbt_tape' clear;\n}\n") +
                             "exit;\n");
    EXPECT_TRUE(contains(out,
                         "RMAN-00558: error encountered while parsing input commands\n"
                         "RMAN-01009: syntax error: found \"configure\": expecting one of: "
                         "\"allocate, alter, backup, "))
        << out;
    EXPECT_TRUE(contains(out, "RMAN-01007: at line 2 column 1 file: " + tmp.file("script.rman")))
        << out;
    EXPECT_FALSE(contains(out, "deleted backup piece")) << out;
    EXPECT_EQ(catalog_statuses(), (std::vector<std::string>{"avl1=A", "exp1=X", "una1=U"}));
}

// The reference's table "Behavior of DELETE Command Without the FORCE Option", row by row.
TEST_F(FakeRman, DeleteFollowsTheReferencesStatusTable) {
    for (const auto& [handle, status] : std::vector<std::pair<std::string, std::string>>{
             {"exp2", "X"}, {"una2", "U"}, {"avl2", "A"}})
        add_backup_piece(db("RCAT"), {77, handle, status, "2024-01-01 00:00:00"});
    const nlohmann::json media = {{"not_on_media", {"exp2", "avl2"}},
                                  {"media_refuses", {"una1", "avl1"}},
                                  {"media_removed", tmp.file("removed.jsonl")}};
    const auto out = session(script("run{\n" + std::string(CHANNEL) +
                                    "delete noprompt backuppiece 'exp1', 'exp2', 'una1', "
                                    "'una2', 'avl1', 'avl2';\n}\n") +
                                 "exit;\n",
                             media);
    EXPECT_TRUE(contains(out,
                         "allocated channel: pelicote_sbt\n"
                         "channel pelicote_sbt: SID=42 device type=SBT_TAPE\n"))
        << out;
    // EXPIRED and found, or AVAILABLE and not found: mismatched, status unchanged.
    EXPECT_TRUE(contains(out,
                         "RMAN-06207: WARNING: 2 objects could not be deleted for SBT_TAPE "
                         "channel(s) due\n"))
        << out;
    EXPECT_TRUE(
        contains(out, "RMAN-06214: Backup Piece    exp1\nRMAN-06214: Backup Piece    avl2\n"))
        << out;
    // EXPIRED and not found: the record goes. UNAVAILABLE: the record goes and every I/O error
    // is ignored, so una1 stays on the media.
    for (const char* deleted : {"exp2", "una1", "una2"})
        EXPECT_TRUE(contains(
            out, std::string("deleted backup piece\nbackup piece handle=") + deleted + " RECID="))
            << deleted << out;
    EXPECT_TRUE(contains(out, "Deleted 3 objects\n")) << out;
    // AVAILABLE and found, refused by the media manager: an error, and the record stays.
    EXPECT_TRUE(contains(out, "ORA-19509: failed to delete sequential file, handle=\"avl1\""))
        << out;
    EXPECT_EQ(catalog_statuses(), (std::vector<std::string>{"avl1=A", "avl2=A", "exp1=X"}));
    EXPECT_EQ(read_text(tmp.file("removed.jsonl")), "\"una2\"\n");

    // FORCE deletes whatever the status, and hides what the media manager refuses.
    const auto forced =
        session(script("run{\n" + std::string(CHANNEL) + "delete force backuppiece 'exp1';\n}\n") +
                    "exit;\n",
                {{"media_refuses", {"exp1"}}});
    EXPECT_TRUE(contains(forced, "backup piece handle=exp1 RECID=")) << forced;
    EXPECT_EQ(catalog_statuses(), (std::vector<std::string>{"avl1=A", "avl2=A"}));
}

// The reference leaves open whether DELETE without NOPROMPT asks from "@file" at the prompt:
// both readings, and an RMAN that asks even with NOPROMPT.
TEST_F(FakeRman, AConfirmationQuestionFollowsTheSetting) {
    const struct {
        const char* setting;
        const char* noprompt;
        bool asks;
    } cases[] = {
        {"silent", "", false},          {"asks", "", true},
        {"asks", "noprompt ", false},   {"always", "noprompt ", true},
        {"silent", "noprompt ", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + " " + c.noprompt);
        const std::string handle = "piece" + std::to_string(n++);
        add_backup_piece(db("RCAT"), {77, handle, "U", "2024-01-01 00:00:00"});
        const auto out = session(script("run{\n" + std::string(CHANNEL) + "delete " + c.noprompt +
                                        "backuppiece '" + handle + "';\n}\n") +
                                     "NO\nexit;\n",
                                 {{"confirmation", c.setting}});
        EXPECT_EQ(
            contains(out, "Do you really want to delete the above objects (enter YES or NO)? "),
            c.asks)
            << out;
        // Answered NO, nothing goes.
        EXPECT_EQ(catalog_has(handle), c.asks) << out;
    }
}

TEST_F(FakeRman, ConnectErrorsAndEndingEarlyFollowTheSettings) {
    const auto refused =
        session("exit;\n", {{"connect_errors", {{"catalog", "ORA-28000: the account is locked"}}}});
    EXPECT_TRUE(contains(refused, "connected to target database: ORCL")) << refused;
    EXPECT_TRUE(contains(refused,
                         "RMAN-04004: error from recovery catalog database: ORA-28000: the "
                         "account is locked\n"))
        << refused;

    const struct {
        const char* how;
        int status;
    } cases[] = {{"killed", 128 + 9}, {"exit0", 0}, {"exit1", 1}, {"cut", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        const std::string first = std::string(c.how) + "_1", second = std::string(c.how) + "_2";
        for (const auto& handle : {first, second})
            add_backup_piece(db("RCAT"), {77, handle, "U", "2024-01-01 00:00:00"});
        const auto result =
            raw_session(script("run{\n" + std::string(CHANNEL) + "delete noprompt backuppiece '" +
                               first + "', '" + second + "';\n}\n") +
                            "exit;\n",
                        {{"end_after", {{"deletions", 1}, {"how", c.how}}}});
        EXPECT_EQ(result.status, c.status);
        EXPECT_TRUE(
            contains(result.out, "deleted backup piece\nbackup piece handle=" + first + " RECID="))
            << result.out;
        EXPECT_FALSE(contains(result.out, "handle=" + second + " RECID=")) << result.out;
        EXPECT_FALSE(contains(result.out, "Recovery Manager complete.")) << result.out;
        // "cut" ends in the middle of the second deletion's lines.
        EXPECT_EQ(result.out.ends_with("\n"), std::string(c.how) != "cut") << result.out;
        EXPECT_FALSE(catalog_has(first));
    }
}

// The agent tool's stand-in lists only what the simulated media still holds.
TEST_F(FakeRman, TheAgentToolListsOnlyWhatIsStillOnTheMedia) {
    const std::string listing = "a\r\nb\r\n77,ORCL\r\n811,una1,\"x,y\",una2\r\n812,una1\r\n";
    write_text(tmp.file("removed.jsonl"), "\"una1\"\n\"x,y\"\n");
    write_text(
        tmp.file("quennix.json"),
        nlohmann::json{
            {"getJobsBkpPieces",
             {{"default", {{"file", listing}, {"media_removed", tmp.file("removed.jsonl")}}}}}}
            .dump());
    const auto result = run_program({fake_program("fake_quennix"), tmp.file("quennix.json"),
                                     "-tools", "-getJobsBkpPieces", "-o", tmp.file("out.csv")},
                                    "");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_text(tmp.file("out.csv")), "a\r\nb\r\n77,ORCL\r\n811,una2\r\n812\r\n");
}

TEST_F(FakeRman, DeleteNeedsAChannelOfThePiecesDeviceType) {
    const auto out = session("delete backuppiece 'una1';\nexit;\n");
    EXPECT_TRUE(contains(out, "RMAN-03002: failure of delete command at ")) << out;
    EXPECT_TRUE(contains(out,
                         "RMAN-06091: no channel allocated for maintenance (of an "
                         "appropriate type)\n"))
        << out;
    EXPECT_EQ(catalog_statuses().size(), 3u);
}

TEST_F(FakeRman, ConfigureAtThePromptIsKeptPerTargetAndRunBlocksLeaveItAlone) {
    session(std::string(SITE_SETTING) + "\nexit;\n");
    // The configured channel now serves a DELETE at the prompt; a RUN block's own channel
    // leaves the configuration as it was.
    session(script("run{\n" + std::string(CHANNEL) + "change backuppiece 'exp1' unavailable;\n" +
                   "delete backuppiece 'exp1';\nrelease channel pelicote_sbt;\n}\n") +
            "exit;\n");
    const auto out = session("delete backuppiece 'una1';\nexit;\n");
    EXPECT_TRUE(contains(out, "using channel ORA_SBT_TAPE_1\n")) << out;
    EXPECT_EQ(catalog_statuses(), (std::vector<std::string>{"avl1=A"}));
}

TEST_F(FakeRman, AHandleTheRepositoryDoesNotKnowFollowsTheSetting) {
    const std::string run =
        script("run{\n" + std::string(CHANNEL) + "delete backuppiece 'una1', 'orphan';\n}\n") +
        "exit;\n";
    const auto failed = session(run);
    EXPECT_TRUE(contains(failed, "RMAN-03002: failure of delete command at ")) << failed;
    EXPECT_FALSE(contains(failed, "deleted backup piece")) << failed;
    const auto skipped = session(run, {{"unknown_handle", "skipped"}});
    EXPECT_TRUE(contains(skipped, "orphan")) << skipped;
    EXPECT_TRUE(contains(skipped, "backup piece handle=una1 RECID=")) << skipped;
}

}  // namespace
}  // namespace pelicote::testing
