#include "OraConn/OracleConnection.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "OraConn/OciLibrary.h"
#include "OraConn/OciSession.h"
#include "SimOracle.h"
#include "TestSupport.h"
#include "util/Error.h"
#include "util/Log.h"
#include "util/Text.h"

namespace pelicote {
namespace {

std::vector<std::string> strings(const TextList& list) {
    return {list.begin(), list.end()};
}

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
namespace t = pelicote::testing;

constexpr const char* kPassword = "Zq9-s3cret-pw";
constexpr const char* kSourceDbIdQuery = "SELECT DBID FROM V$DATABASE";
constexpr const char* kRegistrationQuery = "SELECT DBID FROM RC_DATABASE WHERE DBID = :1";
constexpr const char* kPieceQuery =
    "SELECT HANDLE FROM RC_BACKUP_PIECE WHERE DB_ID = :1 AND STATUS = 'A'";
constexpr const char* kClusterQuery = "SELECT VALUE FROM V$PARAMETER WHERE NAME='cluster_database'";

// The process loads its client library once, so every test shares one Oracle home whose
// lib/libclntsh.so is the stand-in.
class SimOracleHome : public ::testing::Environment {
  public:
    void SetUp() override {
        home_ = std::make_unique<t::TempDir>();
        t::install_sim_oracle_home(home_->path());
        ::setenv("ORACLE_HOME", home_->path().c_str(), 1);
    }

  private:
    std::unique_ptr<t::TempDir> home_;
};
const auto* const sim_oracle_home = ::testing::AddGlobalTestEnvironment(new SimOracleHome);

// The stand-in's count of handles allocated and not yet freed.
int live_handles() {
    static void* library = ::dlopen(t::sim_library_path().c_str(), RTLD_NOW | RTLD_LOCAL);
    static auto count = reinterpret_cast<int (*)()>(::dlsym(library, "oci_sim_live_handles"));
    return count();
}

std::vector<std::string> lines_of(const std::string& path) {
    if (!std::filesystem::exists(path)) return {};
    auto lines = text::split(t::read_text(path), "\n");
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

void run_sql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);
}

std::string what_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& failure) {
        return failure.what();
    }
    ADD_FAILURE() << "no Error thrown";
    return {};
}

class OracleConnectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("PELICOTE_SIM_ORACLE_DIR", dir.path().c_str(), 1);
        ::setenv("PELICOTE_SIM_ORACLE_TRACE", trace_path.c_str(), 1);
        log::open_log_file(log_path);
        catalog = database("CATDB");
        t::add_user(catalog, "rman", kPassword);
    }
    void TearDown() override {
        log::close_log_file();
        ::unsetenv("NLS_LANG");
        ::unsetenv("PELICOTE_SIM_ORACLE_HELP");
        ::unsetenv("PELICOTE_SIM_ORACLE_TRACE");
        ::unsetenv("PELICOTE_SIM_ORACLE_DIR");
        EXPECT_EQ(live_handles(), 0) << "handles left open";
    }

    std::string database(const std::string& name) {
        std::string path = dir.file(name + ".db");
        t::create_sim_database(path);
        return path;
    }
    OracleConnection connect_catalog() {
        return OracleConnection(std::string("rman/") + kPassword + "@cathost:1521/CATDB", "CATDB");
    }
    std::vector<std::string> log_lines() const { return lines_of(log_path); }
    std::vector<std::string> trace_lines() const { return lines_of(trace_path); }
    // The trace lines of the call `word` ("bind" for "bind 1 X", "close" for "close").
    std::vector<std::string> traced(const std::string& word) const {
        std::vector<std::string> out;
        for (const auto& line : trace_lines())
            if (line == word || line.rfind(word + " ", 0) == 0) out.push_back(line);
        return out;
    }
    void clear_trace() const { t::write_text(trace_path, ""); }
    // ORCL (DBID 12345) with pieces around 05-Mar-2021 14:07:09 .. 30-Sep-2021 23:59:59, an
    // expired one, and one of another database.
    void add_dated_pieces() const {
        t::add_database(catalog, 12345, "ORCL");
        t::add_backup_pieces(catalog, {
                                          {12345, "before", "A", "2021-03-05 14:07:08"},
                                          {12345, "at_from", "A", "2021-03-05 14:07:09"},
                                          {12345, "at_to", "A", "2021-09-30 23:59:59"},
                                          {12345, "after", "A", "2021-10-01 00:00:00"},
                                          {12345, "expired", "X", "2021-06-01 00:00:00"},
                                          {999, "other_db", "A", "2021-06-01 00:00:00"},
                                      });
    }

    t::TempDir dir;
    std::string log_path = dir.file("Pelicote.log");
    std::string trace_path = dir.file("trace.txt");
    std::string catalog;
};

// Two registered databases share the name ORCL: the source's own DBID tells them apart.
TEST_F(OracleConnectionTest, TheDbidComesFromTheSourceAndRegistrationIsTheCatalogHoldingIt) {
    t::add_database(catalog, 111, "ORCL");
    t::add_database(catalog, 222, "ORCL");
    const std::string source = database("ORCL");
    t::add_user(source, "sys", kPassword, /*sysdba=*/true);
    t::set_database_identity(source, 222, "ORCL");
    OracleConnection src(std::string("sys/") + kPassword + "@srchost:1521/ORCL", "orcl");
    auto conn = connect_catalog();
    clear_trace();

    EXPECT_EQ(src.get_db_id(), 222);
    EXPECT_TRUE(conn.verify_registration(222));
    EXPECT_TRUE(conn.verify_registration(111));
    EXPECT_FALSE(conn.verify_registration(333));

    EXPECT_THAT(log_lines(), ElementsAre("DEBUG:OraConn:Identified source orcl as id 222"));
    const std::string registration = std::string("execute ") + kRegistrationQuery;
    EXPECT_THAT(traced("execute"), ElementsAre(std::string("execute ") + kSourceDbIdQuery,
                                               registration, registration, registration));
    EXPECT_THAT(traced("bind"), ElementsAre("bind 1 222", "bind 1 111", "bind 1 333"));
}

// V$DATABASE of an instance that has not mounted its database refuses the query; so does a
// database whose V$DATABASE the user may not read.
TEST_F(OracleConnectionTest, ASourceDbidThatCannotBeReadFailsWithItsLines) {
    const std::string source = database("ORCL");
    t::add_user(source, "sys", kPassword, /*sysdba=*/true);
    OracleConnection src(std::string("sys/") + kPassword + "@srchost:1521/ORCL", "orcl");
    const std::string not_mounted = what_of([&] { src.get_db_id(); });
    run_sql(source, "DROP VIEW \"V$DATABASE\"");
    const std::string not_readable = what_of([&] { src.get_db_id(); });

    EXPECT_THAT(not_mounted, StartsWith("ORA-01507: database not mounted"));
    EXPECT_THAT(not_readable, StartsWith("ORA-00942: table or view does not exist"));
    EXPECT_THAT(log_lines(),
                ElementsAre("ERROR:OraConn:Could not identify db id for source orcl",
                            "ERROR:OraConn:" + not_mounted, "pelicote::Error: " + not_mounted,
                            "ERROR:OraConn:Could not identify db id for source orcl",
                            "ERROR:OraConn:" + not_readable, "pelicote::Error: " + not_readable));
}

TEST_F(OracleConnectionTest, LookupFailuresLogTheirLinesAndReleaseTheStatement) {
    run_sql(catalog, "DROP TABLE RC_DATABASE");
    auto conn = connect_catalog();
    int open_handles = live_handles();

    std::string verify = what_of([&] { conn.verify_registration(12345); });
    std::string pieces = what_of([&] { conn.get_backup_pieces({}, {}, 12345); });

    EXPECT_THAT(verify, StartsWith("ORA-00942: table or view does not exist"));
    EXPECT_EQ(pieces, verify) << "the registration lookup's failure passes through unchanged";
    EXPECT_EQ(live_handles(), open_handles) << "a failed query still releases its statement";
    EXPECT_THAT(log_lines(),
                ElementsAre("ERROR:OraConn:Could not get source database registration status",
                            "ERROR:OraConn:" + verify, "pelicote::Error: " + verify,
                            "ERROR:OraConn:Problem accessing RC_BACKUP_PIECE: " + pieces,
                            "pelicote::Error: " + pieces));
}

TEST_F(OracleConnectionTest, ReadsPiecesInArraysOf500InRowOrder) {
    t::add_database(catalog, 12345, "ORCL");
    std::vector<t::SimBackupPiece> pieces;
    std::vector<std::string> expected;
    for (int i = 0; i < 1200; ++i) {
        // The first handle has the longest length a handle may have.
        std::string handle = i == 0 ? std::string(1024, 'h') : "piece_" + std::to_string(1199 - i);
        pieces.push_back({12345, handle, "A", "2021-06-01 10:00:00"});
        expected.push_back(handle);
    }
    t::add_backup_pieces(catalog, pieces);
    auto conn = connect_catalog();
    clear_trace();

    EXPECT_EQ(strings(conn.get_backup_pieces({}, {}, 12345)), expected);

    EXPECT_THAT(traced("fetch"),
                ElementsAre("fetch 500 1", "fetch 500 500", "fetch 500 500", "fetch 500 200"));
    EXPECT_THAT(traced("execute"), ElementsAre(std::string("execute ") + kRegistrationQuery,
                                               std::string("execute ") + kPieceQuery));
    EXPECT_THAT(traced("bind"), ElementsAre("bind 1 12345", "bind 1 12345"));
    EXPECT_THAT(log_lines(),
                ElementsAre(std::string("DEBUG:OraConn:Querying catalog database with '") +
                                kPieceQuery + "'",
                            "DEBUG:OraConn:Successfully gathered table entries"));
}

TEST_F(OracleConnectionTest, AHandleOf1024CharactersOfAnyWidthArrivesWholeALongerOneFails) {
    t::add_database(catalog, 12345, "ORCL");
    std::string two_byte, four_byte;
    for (int i = 0; i < 1024; ++i) {
        two_byte += "\xC3\xA9";           // é
        four_byte += "\xF0\x9F\x98\x80";  // U+1F600
    }
    t::add_backup_pieces(catalog, {{12345, two_byte, "A", "2021-06-01 10:00:00"},
                                   {12345, four_byte, "A", "2021-06-01 10:00:00"}});
    auto conn = connect_catalog();
    EXPECT_EQ(strings(conn.get_backup_pieces({}, {}, 12345)),
              (std::vector<std::string>{two_byte, four_byte}));

    for (const std::string& longer : {std::string(1025, 'h'), four_byte + "h"}) {
        run_sql(catalog, "DELETE FROM RC_BACKUP_PIECE");
        t::add_backup_piece(catalog, {12345, longer, "A", "2021-06-01 10:00:00"});
        t::write_text(log_path, "");

        std::string failure = what_of([&] { conn.get_backup_pieces({}, {}, 12345); });

        EXPECT_EQ(failure, "A fetched value is longer than 1024 characters") << longer.size();
        EXPECT_THAT(log_lines(),
                    ElementsAre(HasSubstr("DEBUG:OraConn:Querying"),
                                HasSubstr("DEBUG:OraConn:Successfully"),
                                "ERROR:OraConn:Problem accessing RC_BACKUP_PIECE: " + failure,
                                "pelicote::Error: " + failure));
    }
}

// A real client takes its character set from NLS_LANG (US7ASCII when unset) unless the
// environment names one; the stand-in then turns every non-ASCII character into "?".
TEST_F(OracleConnectionTest, NonAsciiHandlesArriveAsTheCatalogHoldsThemWhateverNlsLang) {
    const std::string handle = "r\xC3\xA9sum\xC3\xA9_1";  // résumé_1
    t::add_database(catalog, 12345, "ORCL");
    t::add_backup_piece(catalog, {12345, handle, "A", "2021-06-01 10:00:00"});
    for (const char* nls_lang : {"", "AMERICAN_AMERICA.US7ASCII", "GERMAN_GERMANY.WE8ISO8859P1"}) {
        if (*nls_lang) ::setenv("NLS_LANG", nls_lang, 1);
        auto conn = connect_catalog();
        EXPECT_THAT(conn.get_backup_pieces({}, {}, 12345), ElementsAre(handle)) << nls_lang;
    }
}

// Under a German NLS_LANG, TO_DATE without NLS_DATE_LANGUAGE refuses "Mar", "May", "Oct", "Dec".
TEST_F(OracleConnectionTest, AGermanSessionStillReadsTheEnglishMonthsOfItsDateBinds) {
    ::setenv("NLS_LANG", "GERMAN_GERMANY.AL32UTF8", 1);
    t::add_database(catalog, 12345, "ORCL");
    t::add_backup_pieces(catalog, {{12345, "march", "A", "2024-03-15 10:00:00"},
                                   {12345, "may", "A", "2024-05-15 10:00:00"},
                                   {12345, "october", "A", "2024-10-15 10:00:00"},
                                   {12345, "december", "A", "2024-12-15 10:00:00"}});
    auto conn = connect_catalog();
    const std::pair<int, const char*> months[] = {
        {3, "march"}, {5, "may"}, {10, "october"}, {12, "december"}};
    for (const auto& [month, handle] : months) {
        DateTime from{2024, month, 1, 0, 0, 0};
        DateTime to{2024, month, 28, 23, 59, 59};
        EXPECT_THAT(conn.get_backup_pieces(from, to, 12345), ElementsAre(handle)) << month;
    }
}

TEST_F(OracleConnectionTest, MultiLineOracleMessagesBecomeOneLineInMessagesAndLogRecords) {
    ::setenv("PELICOTE_SIM_ORACLE_HELP", "1", 1);
    run_sql(catalog, "DROP TABLE RC_DATABASE");
    auto conn = connect_catalog();

    std::string lookup = what_of([&] { conn.verify_registration(12345); });
    std::string logon =
        what_of([&] { OracleConnection("rman/wrong@cathost:1521/CATDB", "CATDB"); });

    EXPECT_THAT(lookup, StartsWith("ORA-00942: table or view does not exist"));
    EXPECT_THAT(lookup,
                HasSubstr("; Help: https://docs.oracle.com/error-help/db/ora-00942/ (while "));
    EXPECT_EQ(logon,
              "ORA-01017: invalid username/password; logon denied; Help: "
              "https://docs.oracle.com/error-help/db/ora-01017/ (while logging on to "
              "cathost:1521/CATDB as rman)");
    EXPECT_THAT(log_lines(),
                ElementsAre("ERROR:OraConn:Could not get source database registration status",
                            "ERROR:OraConn:" + lookup, "pelicote::Error: " + lookup));
}

TEST_F(OracleConnectionTest, AQuotedPasswordLogsOnWithoutItsQuotes) {
    t::add_user(catalog, "sys", "p@ss", /*sysdba=*/true);
    {
        OracleConnection conn("sys/\"p@ss\"@cathost:1521/CATDB", "CATDB");
        EXPECT_FALSE(conn.verify_registration(12345));
    }
    EXPECT_THAT(traced("attach"), ElementsAre("attach cathost:1521/CATDB"));
    EXPECT_THAT(traced("logon"), ElementsAre("logon sys SYSDBA"));
}

// A database that never answers: the client gives the call up at the call timeout that every
// session sets, and the failure names the query and the limit, whichever code the client uses.
TEST_F(OracleConnectionTest, ACallTheDatabaseNeverAnswersFailsAtTheCallLimit) {
    add_dated_pieces();
    t::write_text(dir.file("never_answer"), "FROM RC_BACKUP_PIECE");
    for (const std::string code : {"3156", "3136"}) {
        ::setenv("PELICOTE_SIM_ORACLE_TIMEOUT_ERROR", code.c_str(), 1);
        auto conn = connect_catalog();
        const std::string message = what_of([&] { conn.get_backup_pieces({}, {}, 12345); });
        EXPECT_THAT(message, StartsWith("ORA-0" + code + ": ")) << code;
        EXPECT_THAT(message, HasSubstr(" (while fetching rows of the query on RC_BACKUP_PIECE): "
                                       "the database did not answer within the call limit of "
                                       "1800 s"))
            << code;
    }
    ::unsetenv("PELICOTE_SIM_ORACLE_TIMEOUT_ERROR");
    EXPECT_THAT(traced("call_timeout"),
                ElementsAre("call_timeout 1800000", "call_timeout 1800000"));
}

// A client before 18c refuses the attribute: that is said once, and calls go on without a limit
// of ours, so a database that does not answer holds the call until it does.
TEST_F(OracleConnectionTest, AClientWithoutTheCallTimeoutIsNotedOnceAndWaitsAsBefore) {
    add_dated_pieces();
    ::setenv("PELICOTE_SIM_ORACLE_RELEASE", "12", 1);
    t::write_text(dir.file("never_answer"), "FROM RC_BACKUP_PIECE");
    auto first = connect_catalog();
    auto second = connect_catalog();
    auto pieces = std::async(std::launch::async,
                             [&] { return strings(second.get_backup_pieces({}, {}, 12345)); });
    EXPECT_TRUE(t::eventually([&] { return std::filesystem::exists(dir.file("fetch_held")); }));
    t::write_text(dir.file("release_fetch"), "");
    EXPECT_THAT(pieces.get(), ElementsAre("before", "at_from", "at_to", "after"));
    ::unsetenv("PELICOTE_SIM_ORACLE_RELEASE");

    size_t warnings = 0;
    for (const auto& line : log_lines())
        warnings += line.rfind(
                        "WARNING:OraConn:The Oracle client library does not take a call "
                        "timeout (OCI_ATTR_CALL_TIMEOUT, from Oracle Client 18c on): "
                        "ORA-24315: illegal attribute type. ",
                        0) == 0;
    EXPECT_EQ(warnings, 1u) << t::read_text(log_path);
    EXPECT_THAT(traced("call_timeout"), IsEmpty());
}

TEST(PasswordForLogon, OnlyEnclosingDoubleQuotesAreRemoved) {
    const std::pair<const char*, const char*> cases[] = {
        {"\"p@ss\"", "p@ss"}, {"p@ss", "p@ss"}, {"\"\"", ""},
        {"\"", "\""},         {"\"ab", "\"ab"}, {"a\"b\"", "a\"b\""},
    };
    for (const auto& [written, sent] : cases)
        EXPECT_EQ(oci::password_for_logon(written), sent) << written;
}

TEST_F(OracleConnectionTest, AnEnvironmentTheClientRefusesNamesNlsLangAndOracleHome) {
    ::setenv("NLS_LANG", "KLINGON_QONOS.AL32UTF8", 1);

    std::string failure = what_of([] { OracleConnection("rman/x@cathost:1521/CATDB", "CATDB"); });

    EXPECT_THAT(failure, StartsWith("Could not create the Oracle client environment "
                                    "(OCIEnvNlsCreate returned status -1). The usual causes: "));
    EXPECT_THAT(failure, HasSubstr("(NLS_LANG is 'KLINGON_QONOS.AL32UTF8')"));
    EXPECT_THAT(failure,
                HasSubstr(std::string("(ORACLE_HOME is '") + std::getenv("ORACLE_HOME") + "')"));
    EXPECT_THAT(traced("attach"), IsEmpty());
}

struct DateCase {
    const char* label;
    std::optional<DateTime> from;
    std::optional<DateTime> to;
    const char* conditions;  // appended to kPieceQuery
    std::vector<std::string> date_binds;
    std::vector<std::string> handles;
};

TEST_F(OracleConnectionTest, DatesAddOneBoundConditionEach) {
    add_dated_pieces();
    const DateTime from{2021, 3, 5, 14, 7, 9};
    const DateTime to{2021, 9, 30, 23, 59, 59};
    const char* from_condition =
        " AND START_TIME >= TO_DATE(:2, 'DD-MON-YYYY HH24:MI:SS', 'NLS_DATE_LANGUAGE=AMERICAN')";
    const DateCase cases[] = {
        {"both",
         from,
         to,
         " AND START_TIME >= TO_DATE(:2, 'DD-MON-YYYY HH24:MI:SS', 'NLS_DATE_LANGUAGE=AMERICAN')"
         " AND START_TIME <= TO_DATE(:3, 'DD-MON-YYYY HH24:MI:SS', 'NLS_DATE_LANGUAGE=AMERICAN')",
         {"05-Mar-2021 14:07:09", "30-Sep-2021 23:59:59"},
         {"at_from", "at_to"}},
        {"from only",
         from,
         {},
         from_condition,
         {"05-Mar-2021 14:07:09"},
         {"at_from", "at_to", "after"}},
        {"to only",
         {},
         to,
         " AND START_TIME <= TO_DATE(:2, 'DD-MON-YYYY HH24:MI:SS', 'NLS_DATE_LANGUAGE=AMERICAN')",
         {"30-Sep-2021 23:59:59"},
         {"before", "at_from", "at_to"}},
        {"neither", {}, {}, "", {}, {"before", "at_from", "at_to", "after"}},
        // A range reaching back before 2000 must still select: read as 2070, it would list
        // nothing and every piece the Nexhold holds would count as aged.
        {"from 1970",
         DateTime{1970, 1, 1, 0, 0, 0},
         {},
         from_condition,
         {"01-Jan-1970 00:00:00"},
         {"before", "at_from", "at_to", "after"}},
        {"nothing in range",
         DateTime{2022, 1, 1, 0, 0, 0},
         {},
         from_condition,
         {"01-Jan-2022 00:00:00"},
         {}},
    };
    auto conn = connect_catalog();
    for (const auto& c : cases) {
        clear_trace();
        EXPECT_EQ(strings(conn.get_backup_pieces(c.from, c.to, 12345)), c.handles) << c.label;
        std::vector<std::string> binds{"bind 1 12345", "bind 1 12345"};
        for (size_t i = 0; i < c.date_binds.size(); ++i)
            binds.push_back("bind " + std::to_string(i + 2) + " " + c.date_binds[i]);
        EXPECT_EQ(traced("bind"), binds) << c.label;
        EXPECT_THAT(traced("execute"),
                    ElementsAre(std::string("execute ") + kRegistrationQuery,
                                std::string("execute ") + kPieceQuery + c.conditions))
            << c.label;
    }
}

TEST_F(OracleConnectionTest, OutsideTheRangeListsEveryOtherAvailablePieceOnce) {
    add_dated_pieces();
    t::add_backup_piece(catalog, {12345, "unknown_start", "A", ""});
    const std::vector<std::string> available{"after", "at_from", "at_to", "before",
                                             "unknown_start"};
    const DateTime from{2021, 3, 5, 14, 7, 9};
    const DateTime to{2021, 9, 30, 23, 59, 59};
    const struct {
        const char* label;
        std::optional<DateTime> from, to;
    } cases[] = {{"both", from, to},
                 {"from only", from, {}},
                 {"to only", {}, to},
                 {"reversed", to, from},
                 {"neither", {}, {}}};
    auto conn = connect_catalog();
    for (const auto& c : cases) {
        std::vector<std::string> all = strings(conn.get_backup_pieces(c.from, c.to, 12345));
        auto outside = strings(conn.get_backup_pieces_outside(c.from, c.to, 12345));
        all.insert(all.end(), outside.begin(), outside.end());
        std::sort(all.begin(), all.end());
        // Together the two lists name every available piece of the database, each once.
        EXPECT_EQ(all, available) << c.label;
    }
}

// The catalog holds ORCL under another DBID only: every list for 777 fails before it is asked
// for, since an empty list would make every piece the Nexhold holds look aged.
TEST_F(OracleConnectionTest, ADbidTheCatalogLacksFailsEveryListWithoutQueryingPieces) {
    add_dated_pieces();
    auto conn = connect_catalog();
    const DateTime from{2021, 3, 5, 14, 7, 9};

    const std::string failures[] = {
        what_of([&] { conn.get_backup_pieces({}, {}, 777); }),
        what_of([&] { conn.get_backup_pieces_outside(from, {}, 777); }),
        what_of([&] { conn.get_recorded_backup_pieces(777); }),
        what_of([&] { conn.get_recorded_backup_pieces(777, RecordedStatus::expired); }),
    };

    const std::string not_registered =
        "The recovery catalog has no database with DBID 777: it is not registered";
    for (const auto& failure : failures) EXPECT_THAT(failure, HasSubstr(not_registered));
    EXPECT_THAT(
        log_lines(),
        ::testing::Contains("ERROR:OraConn:Problem accessing RC_BACKUP_PIECE: " + not_registered));
    const std::string registration = std::string("execute ") + kRegistrationQuery;
    EXPECT_THAT(traced("execute"),
                ElementsAre(registration, registration, registration, registration));
}

// RMAN's records beyond AVAILABLE, of any date, from the catalog (by DBID) and the control file.
TEST_F(OracleConnectionTest, RecordedPiecesAreListedByStatusOrBoth) {
    add_dated_pieces();
    t::add_backup_pieces(catalog, {{12345, "unavailable", "U", "2019-01-01 00:00:00"},
                                   {999, "other_expired", "X", "2021-06-01 00:00:00"}});
    const std::string source = database("ORCL");
    t::add_user(source, "sys", kPassword, /*sysdba=*/true);
    t::add_control_file_pieces(source, {{"cf_x", "X"}, {"cf_u", "U"}, {"cf_a", "A"}});
    OracleConnection src(std::string("sys/") + kPassword + "@srchost:1521/ORCL", "orcl");
    auto conn = connect_catalog();

    EXPECT_THAT(strings(conn.get_recorded_backup_pieces(12345, RecordedStatus::expired)),
                ElementsAre("expired"));
    EXPECT_THAT(strings(conn.get_recorded_backup_pieces(12345, RecordedStatus::unavailable)),
                ElementsAre("unavailable"));
    EXPECT_THAT(strings(conn.get_recorded_backup_pieces(12345)),
                ::testing::UnorderedElementsAre("expired", "unavailable"));
    EXPECT_THAT(strings(src.get_recorded_control_file_pieces(RecordedStatus::expired)),
                ElementsAre("cf_x"));
    EXPECT_THAT(strings(src.get_recorded_control_file_pieces(RecordedStatus::unavailable)),
                ElementsAre("cf_u"));
    EXPECT_THAT(strings(src.get_recorded_control_file_pieces()),
                ::testing::UnorderedElementsAre("cf_x", "cf_u"));
}

struct ClusterCase {
    std::optional<std::string> value;  // nothing: no cluster_database row
    std::optional<bool> rac;           // nothing: a failure
};

TEST_F(OracleConnectionTest, ClusterDatabaseMustBeExactlyTrueOrFalse) {
    const ClusterCase cases[] = {
        {"TRUE", true}, {"FALSE", false}, {"true", {}}, {"", {}}, {{}, {}},
    };
    const std::string parse_failure = "Could not parse 'cluster_database' value from V$PARAMETER";
    int n = 0;
    for (const auto& c : cases) {
        std::string name = "SRC" + std::to_string(n++);
        std::string path = database(name);
        t::add_user(path, "system", kPassword);
        if (c.value) t::set_parameter(path, "cluster_database", *c.value);
        t::write_text(log_path, "");
        clear_trace();
        OracleConnection conn(std::string("system/") + kPassword + "@dbhost:1521/" + name, name);
        std::string label = c.value ? "'" + *c.value + "'" : "no row";

        std::vector<std::string> expected_log{"DEBUG:OraConn:Querying database " + name +
                                              " to determine cluster status"};
        if (c.rac) {
            EXPECT_EQ(conn.is_rac_database(), *c.rac) << label;
        } else {
            EXPECT_EQ(what_of([&] { conn.is_rac_database(); }), parse_failure) << label;
            expected_log.push_back("ERROR:OraConn:" + parse_failure + " for database " + name);
            expected_log.push_back(
                "ERROR:OraConn:Insufficient user selection privileges for table V$PARAMETER");
            expected_log.push_back("pelicote::Error: " + parse_failure);
        }
        EXPECT_EQ(log_lines(), expected_log) << label;
        EXPECT_THAT(traced("execute"), ElementsAre(std::string("execute ") + kClusterQuery))
            << label;
    }
}

TEST_F(OracleConnectionTest, OnlyAStringBeginningWithSysSlashLogsOnAsSysdba) {
    const std::pair<const char*, const char*> cases[] = {
        {"SYS", "logon SYS SYSDBA"},        {"Sys", "logon Sys SYSDBA"},
        {"sys", "logon sys SYSDBA"},        {"system", "logon system DEFAULT"},
        {"sysman", "logon sysman DEFAULT"},
    };
    t::add_user(catalog, "sys", kPassword, /*sysdba=*/true);
    t::add_user(catalog, "system", kPassword);
    t::add_user(catalog, "sysman", kPassword);
    for (const auto& [user, logon] : cases) {
        clear_trace();
        OracleConnection conn(std::string(user) + "/" + kPassword + "@cathost:1521/CATDB", "CATDB");
        EXPECT_THAT(traced("logon"), ElementsAre(logon)) << user;
        EXPECT_THAT(traced("attach"), ElementsAre("attach cathost:1521/CATDB")) << user;
    }
}

TEST_F(OracleConnectionTest, ConnectFailuresCarryOraclesTextAndLeaveNothingOpen) {
    t::add_user(catalog, "sys", kPassword, /*sysdba=*/false);
    const std::pair<std::string, std::string> cases[] = {
        {"rman/wrong-password@cathost:1521/CATDB",
         "ORA-01017: invalid username/password; logon denied"},
        {"sys/" + std::string(kPassword) + "@cathost:1521/CATDB",
         "ORA-01031: insufficient privileges"},
        {"rman/" + std::string(kPassword) + "@cathost:1521/NOSUCH",
         "ORA-12514: TNS:listener does not currently know of service requested in connect "
         "descriptor"},
    };
    for (const auto& [connect_string, ora_text] : cases) {
        std::string failure = what_of([&] { OracleConnection conn(connect_string, "CATDB"); });
        EXPECT_THAT(failure, StartsWith(ora_text)) << connect_string;
        EXPECT_EQ(live_handles(), 0) << connect_string;
    }
    EXPECT_THAT(log_lines(), IsEmpty()) << "the constructor logs nothing";
}

TEST_F(OracleConnectionTest, APasswordNeverReachesALogLineAnErrorOrTheTrace) {
    // "/" and "@" inside the password: the identifier starts after the last "@".
    const std::string password = "Pw/with@signs";
    t::add_user(catalog, "keeper", password);
    t::add_database(catalog, 12345, "ORCL");
    std::vector<std::string> failures;
    {
        OracleConnection conn("keeper/" + password + "@cathost:1521/CATDB", "CATDB");
        conn.get_backup_pieces(DateTime{2021, 1, 1, 0, 0, 0}, {}, 12345);
        failures.push_back(what_of([&] { conn.is_rac_database(); }));
        failures.push_back(what_of([&] { conn.get_backup_pieces({}, {}, 777); }));
    }
    failures.push_back(
        what_of([&] { OracleConnection("keeper/" + password + "x@cathost/CATDB", ""); }));
    failures.push_back(
        what_of([&] { OracleConnection("keeper/" + password + "@cathost/NONE", ""); }));

    EXPECT_THAT(traced("attach"), ElementsAre("attach cathost:1521/CATDB", "attach cathost/CATDB",
                                              "attach cathost/NONE"));
    for (const auto& failure : failures) EXPECT_THAT(failure, Not(HasSubstr(password)));
    EXPECT_THAT(t::read_text(log_path), Not(HasSubstr(password)));
    EXPECT_THAT(t::read_text(trace_path), Not(HasSubstr(password)));
    EXPECT_THAT(t::read_text(trace_path), Not(HasSubstr("with@signs")));
}

TEST_F(OracleConnectionTest, CloseAndDiscardEachCloseOnceWithoutALogLine) {
    {
        auto conn = connect_catalog();
        conn.close();
        EXPECT_THAT(traced("close"), ElementsAre("close"));
        EXPECT_EQ(live_handles(), 0);
        conn.close();
        EXPECT_THAT(log_lines(), IsEmpty());
        EXPECT_THAT(what_of([&] { conn.verify_registration(12345); }), HasSubstr("closed"));
    }
    EXPECT_THAT(traced("close"), ElementsAre("close"));
    t::write_text(log_path, "");
    clear_trace();
    {
        auto conn = connect_catalog();
        OracleConnection moved = std::move(conn);
        EXPECT_EQ(moved.db_name(), "CATDB");
    }
    EXPECT_THAT(traced("close"), ElementsAre("close"));
    EXPECT_EQ(live_handles(), 0);
    EXPECT_THAT(log_lines(), IsEmpty());
}

// The loader, run with the Oracle home and system library name it is given.
class OciLibraryTest : public ::testing::Test {
  protected:
    std::string home_with_library(const std::function<void(const std::string&)>& make) {
        std::filesystem::create_directories(home.file("lib"));
        make(home.file("lib/libclntsh.so"));
        return home.path();
    }
    t::TempDir home;
};

constexpr const char* kWhatToSet =
    ". Set ORACLE_HOME to the home of a full Oracle client or database (Pelicote loads "
    "$ORACLE_HOME/lib/libclntsh.so), or, for an Instant Client, whose folder has no lib/ "
    "subfolder, add that folder to LD_LIBRARY_PATH or register it with ldconfig";
const std::vector<std::string> kAbsent{"libclntsh-absent-1.so", "libclntsh-absent-2.so"};

TEST_F(OciLibraryTest, AMissingLibraryNamesEveryPathTriedAndWhatToSet) {
    std::string failure =
        what_of([&] { oci::OciLibrary::load(home.file("no-such-home"), kAbsent); });

    EXPECT_EQ(failure, "Could not load the Oracle client library (tried " +
                           home.file("no-such-home") +
                           "/lib/libclntsh.so, libclntsh-absent-1.so, libclntsh-absent-2.so; last "
                           "loader error: libclntsh-absent-2.so: cannot open shared object file: "
                           "No such file or directory)" +
                           kWhatToSet);
}

TEST_F(OciLibraryTest, ALibraryThatIsThereButWillNotLoadIsNamedWithItsError) {
    std::string path = home.file("lib/libclntsh.so");
    home_with_library([](const std::string& p) { t::write_text(p, "not a shared library\n"); });

    std::string failure = what_of([&] { oci::OciLibrary::load(home.path(), kAbsent); });

    EXPECT_THAT(failure,
                StartsWith("Could not load the Oracle client library (tried " + path +
                           ", libclntsh-absent-1.so, libclntsh-absent-2.so; " + path + ": "));
    EXPECT_THAT(failure, HasSubstr("; last loader error: libclntsh-absent-2.so: cannot open"));
    EXPECT_THAT(failure, Not(HasSubstr("libclntsh-absent-1.so: cannot open")));
}

TEST_F(OciLibraryTest, ALibraryWithoutTheOciFunctionsIsRefused) {
    Dl_info info{};
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&::dlsym), &info), 0);
    std::string c_library = info.dli_fname;
    home_with_library([&](const std::string& p) { std::filesystem::create_symlink(c_library, p); });

    std::string failure = what_of([&] { oci::OciLibrary::load(home.path()); });

    EXPECT_THAT(failure, StartsWith("The Oracle client library " + home.file("lib/libclntsh.so") +
                                    " lacks the function OCIEnvNlsCreate ("));
    EXPECT_THAT(failure, HasSubstr(kWhatToSet));
}

TEST_F(OciLibraryTest, PrefersOracleHomeThenTriesTheSystemNamesInOrder) {
    t::install_sim_oracle_home(home.path());
    EXPECT_EQ(oci::OciLibrary::load(home.path(), kAbsent)->path(), home.file("lib/libclntsh.so"));
    EXPECT_EQ(oci::OciLibrary::load(home.file("no-such-home"),
                                    {kAbsent[0], t::sim_library_path(), kAbsent[1]})
                  ->path(),
              t::sim_library_path());
}

}  // namespace
}  // namespace pelicote
