// The stand-in Oracle client library, driven through dlopen as the program drives it, by the
// calling sequences of the OCI Programmer's Guide.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../oci_sim/OciApi.h"
#include "SimOracle.h"
#include "TestSupport.h"

namespace {

using namespace ocisim;
using pelicote::testing::TempDir;

// Looks up `name` with dlsym and casts the result to the function pointer type F. It throws a
// runtime_error naming the symbol when the lookup fails, so a missing entry point stops
// construction of Oci instead of leaving a null pointer to be called later.
template <class F>
F symbol(void* lib, const char* name) {
    void* p = dlsym(lib, name);
    if (!p) throw std::runtime_error(std::string("dlsym ") + name);
    return reinterpret_cast<F>(p);
}

// RTLD_NOW resolves every symbol at load time, so an unresolved reference fails here with
// dlerror's text. RTLD_LOCAL keeps the library's symbols from resolving lookups made by other
// libraries loaded later.
void* open_library() {
    void* lib = dlopen(pelicote::testing::sim_library_path().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) throw std::runtime_error(dlerror());
    return lib;
}

// Declares a member named after the OCI function and typed as a pointer to the ocisim declaration
// of that function. The member is initialised by looking up the same name in `lib`, so a signature
// mismatch shows up as a compile error here.
#define OCI_ENTRY(name) decltype(&ocisim::name) name = symbol<decltype(&ocisim::name)>(lib, #name)

// The stand-in's entry points, looked up by name.
struct Oci {
    // Must stay the first member: every OCI_ENTRY initializer reads `lib`, and members are
    // initialised in declaration order. Nothing in this file ever calls dlclose on the handle.
    void* lib = open_library();
    OCI_ENTRY(OCIEnvCreate);
    OCI_ENTRY(OCIEnvNlsCreate);
    OCI_ENTRY(OCIHandleAlloc);
    OCI_ENTRY(OCIHandleFree);
    OCI_ENTRY(OCIAttrSet);
    OCI_ENTRY(OCIAttrGet);
    OCI_ENTRY(OCIServerAttach);
    OCI_ENTRY(OCIServerDetach);
    OCI_ENTRY(OCISessionBegin);
    OCI_ENTRY(OCISessionEnd);
    OCI_ENTRY(OCIStmtPrepare);
    OCI_ENTRY(OCIStmtPrepare2);
    OCI_ENTRY(OCIStmtRelease);
    OCI_ENTRY(OCIBindByPos);
    OCI_ENTRY(OCIDefineByPos);
    OCI_ENTRY(OCIDefineArrayOfStruct);
    OCI_ENTRY(OCIStmtExecute);
    OCI_ENTRY(OCIStmtFetch2);
    OCI_ENTRY(OCIErrorGet);
    // Returns the number of handles the library currently holds, which the environment-freeing
    // test compares against a baseline.
    OCI_ENTRY(oci_sim_live_handles);
};

#undef OCI_ENTRY

// A function-local static, so the library is opened and every symbol resolved on first use and
// shared by all tests. If construction throws, C++ retries the initialisation on the next call.
const Oci& oci() {
    static const Oci entries;
    return entries;
}

// Allocates a handle of `type` under `env` and throws unless the call returns OCI_SUCCESS. The
// cast to T is unchecked, so callers must pair each type constant with its matching handle type.
template <class T>
T* alloc(OCIEnv* env, ub4 type) {
    void* h = nullptr;
    if (oci().OCIHandleAlloc(env, &h, type, 0, nullptr) != OCI_SUCCESS)
        throw std::runtime_error("OCIHandleAlloc");
    return static_cast<T*>(h);
}

// One client's handles, made and joined as the guide's logon sequence does; freeing the
// environment frees the rest.
struct Client {
    // With a character set the environment comes from OCIEnvNlsCreate, else from OCIEnvCreate.
    explicit Client(std::optional<ub2> charset = std::nullopt) {
        // The same id is passed as both the character set and the national character set. Neither
        // create call's status is checked; only the null test on `env` below decides failure.
        if (charset)
            oci().OCIEnvNlsCreate(&env, OCI_DEFAULT, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                                  *charset, *charset);
        else
            oci().OCIEnvCreate(&env, OCI_THREADED, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
        // A failed OCIEnvNlsCreate leaves `env` null, as the unknown-settings test checks, so the
        // constructor throws instead of allocating under nothing.
        if (!env) throw std::runtime_error("no environment");
        // The error handle comes first because every later call reports its failure through `err`.
        err = alloc<OCIError>(env, OCI_HTYPE_ERROR);
        srv = alloc<OCIServer>(env, OCI_HTYPE_SERVER);
        svc = alloc<OCISvcCtx>(env, OCI_HTYPE_SVCCTX);
        usr = alloc<OCISession>(env, OCI_HTYPE_SESSION);
    }
    // Frees only the environment, relying on the library to free every child handle with it. It
    // neither ends the session nor detaches, so tests that need those steps call disconnect or the
    // OCI functions themselves.
    ~Client() { oci().OCIHandleFree(env, OCI_HTYPE_ENV); }
    // Copying is deleted because two copies would free the same environment twice, which the
    // library answers with OCI_INVALID_HANDLE.
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Follows the logon order: attach the server, put it on the service context, set the username
    // and password on the session, begin the session, then put the session on the service context.
    // It returns the first failing status, leaving its record in `err` for error(). The first
    // three OCIAttrSet statuses are not checked.
    sword connect(const std::string& identifier, const std::string& user,
                  const std::string& password, ub4 mode = OCI_DEFAULT) {
        // The attribute value is passed through a non-const pointer, hence the const_cast; the
        // lengths are passed explicitly, so no terminator is counted.
        auto text = [](const std::string& s) { return const_cast<char*>(s.c_str()); };
        auto size = [](const std::string& s) { return static_cast<ub4>(s.size()); };
        sword status =
            oci().OCIServerAttach(srv, err, reinterpret_cast<const OraText*>(identifier.c_str()),
                                  static_cast<sb4>(identifier.size()), OCI_DEFAULT);
        if (status != OCI_SUCCESS) return status;
        oci().OCIAttrSet(svc, OCI_HTYPE_SVCCTX, srv, 0, OCI_ATTR_SERVER, err);
        oci().OCIAttrSet(usr, OCI_HTYPE_SESSION, text(user), size(user), OCI_ATTR_USERNAME, err);
        oci().OCIAttrSet(usr, OCI_HTYPE_SESSION, text(password), size(password), OCI_ATTR_PASSWORD,
                         err);
        // OCI_CRED_RDBMS logs on with the username and password attributes just set. `mode`
        // carries OCI_SYSDBA for a privileged logon.
        status = oci().OCISessionBegin(svc, err, usr, OCI_CRED_RDBMS, mode);
        if (status != OCI_SUCCESS) return status;
        // Attaching the session to the service context comes last, after OCISessionBegin succeeds.
        // Statements executed through `svc` run in this session.
        return oci().OCIAttrSet(svc, OCI_HTYPE_SVCCTX, usr, 0, OCI_ATTR_SESSION, err);
    }
    // Ends the session before detaching the server. EXPECT rather than ASSERT records a failure
    // without returning from the caller.
    void disconnect() {
        EXPECT_EQ(oci().OCISessionEnd(svc, err, usr, OCI_DEFAULT), OCI_SUCCESS);
        EXPECT_EQ(oci().OCIServerDetach(srv, err, OCI_DEFAULT), OCI_SUCCESS);
    }

    // The first error record, "ORA-NNNNN: text", and its code.
    std::string error(sb4* code = nullptr) const {
        OraText text[512] = {};
        sb4 errcode = 0;
        if (oci().OCIErrorGet(err, 1, nullptr, &errcode, text, sizeof text, OCI_HTYPE_ERROR) !=
            OCI_SUCCESS)
            return "<no record>";
        if (code) *code = errcode;
        return reinterpret_cast<char*>(text);
    }

    // Prepares with no cache key. The statement must later go to release(), since OCIHandleFree
    // rejects a prepared statement. A failed prepare is recorded as a test failure but still
    // returns whatever `stmt` holds.
    OCIStmt* prepare(const std::string& sql) {
        OCIStmt* stmt = nullptr;
        EXPECT_EQ(oci().OCIStmtPrepare2(
                      svc, &stmt, err, reinterpret_cast<const OraText*>(sql.c_str()),
                      static_cast<ub4>(sql.size()), nullptr, 0, OCI_NTV_SYNTAX, OCI_DEFAULT),
                  OCI_SUCCESS);
        return stmt;
    }
    // SQLT_STR with length strlen+1 counts the terminator. The library keeps the pointer, so
    // `value` must outlive execute. The bind handle belongs to the statement and is discarded
    // here.
    sword bind(OCIStmt* stmt, ub4 position, const char* value) {
        OCIBind* bind = nullptr;
        return oci().OCIBindByPos(stmt, &bind, err, position, const_cast<char*>(value),
                                  static_cast<sb4>(std::strlen(value) + 1), SQLT_STR, nullptr,
                                  nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
    }
    // An 8-byte SQLT_INT bind. As with the string overload, `*value` must stay valid until
    // execute.
    sword bind(OCIStmt* stmt, ub4 position, long long* value) {
        OCIBind* bind = nullptr;
        return oci().OCIBindByPos(stmt, &bind, err, position, value, sizeof *value, SQLT_INT,
                                  nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
    }
    // The indicator, returned-length and return-code pointers are optional. For an array fetch,
    // `buffer` is element 0 and `size` is the stride between elements.
    sword define(OCIStmt* stmt, ub4 position, void* buffer, sb4 size, ub2 dty, sb2* ind = nullptr,
                 ub2* rlen = nullptr, ub2* rcode = nullptr) {
        OCIDefine* define = nullptr;
        return oci().OCIDefineByPos(stmt, &define, err, position, buffer, size, dty, ind, rlen,
                                    rcode, OCI_DEFAULT);
    }
    // With iters 0 a query executes without fetching. With 1 it also fetches the first row into
    // the defines, which first_handle and the TO_DATE tests rely on. Non-queries need iters of at
    // least 1: DELETE with 0 gives 24333.
    sword execute(OCIStmt* stmt, ub4 iters = 0) {
        return oci().OCIStmtExecute(svc, stmt, err, iters, 0, nullptr, nullptr, OCI_DEFAULT);
    }
    // Asks for up to `rows` rows into the defined buffers, overwriting elements 0 to rows-1 on
    // each call.
    sword fetch(OCIStmt* stmt, ub4 rows) {
        return oci().OCIStmtFetch2(stmt, err, rows, OCI_FETCH_NEXT, 0, OCI_DEFAULT);
    }
    // Reads a ub4 statement attribute, such as the rows delivered by the last fetch or the
    // cumulative row count. The value stays 0 if the call fails.
    ub4 attribute(OCIStmt* stmt, ub4 attr) {
        ub4 value = 0;
        EXPECT_EQ(oci().OCIAttrGet(stmt, OCI_HTYPE_STMT, &value, nullptr, attr, err), OCI_SUCCESS);
        return value;
    }
    void release(OCIStmt* stmt) {
        EXPECT_EQ(oci().OCIStmtRelease(stmt, err, nullptr, 0, OCI_DEFAULT), OCI_SUCCESS);
    }

    OCIEnv* env = nullptr;
    OCIError* err = nullptr;
    OCIServer* srv = nullptr;
    OCISvcCtx* svc = nullptr;
    OCISession* usr = nullptr;
};

// Each test gets a fresh temporary directory holding its own database and trace file. The library
// is pointed at them through environment variables. TearDown unsets these and the two variables
// some tests set, so nothing leaks into the next test.
class OciSimTest : public ::testing::Test {
  protected:
    void SetUp() override {
        pelicote::testing::create_sim_database(db);
        pelicote::testing::add_user(db, "scott", "tiger");
        // The final `true` is what lets sys log on with OCI_SYSDBA. scott, added without it, gets
        // ORA-01031 in the logon test.
        pelicote::testing::add_user(db, "sys", "Secret_1", true);
        ::setenv("PELICOTE_SIM_ORACLE_DIR", dir.path().c_str(), 1);
        ::setenv("PELICOTE_SIM_ORACLE_TRACE", trace.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("NLS_LANG");
        ::unsetenv("PELICOTE_SIM_ORACLE_HELP");
        ::unsetenv("PELICOTE_SIM_ORACLE_DIR");
        ::unsetenv("PELICOTE_SIM_ORACLE_TRACE");
    }
    // Splits the trace file into lines without their newlines, for an exact comparison against the
    // expected call sequence.
    std::vector<std::string> trace_lines() const {
        std::istringstream in(pelicote::testing::read_text(trace));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Adds pieces "piece1".."pieceN" for DB_ID 7, all with status A and the same start time. For
    // example, count 5 yields the five handles the array-fetch test expects.
    void add_pieces(int count) {
        std::vector<pelicote::testing::SimBackupPiece> pieces;
        for (int i = 1; i <= count; ++i)
            pieces.push_back({7, "piece" + std::to_string(i), "A", "2021-03-05 14:07:09"});
        pelicote::testing::add_backup_pieces(db, pieces);
    }

    // Declared before `db` and `trace` because both are initialised from it, and members
    // initialise in declaration order.
    TempDir dir;
    std::string db = dir.file("ORCL.db");
    std::string trace = dir.file("trace.txt");
};

// The cases show that a service matches as a full host:port/name identifier or as a bare name. The
// username is matched regardless of case ("SCOTT" succeeds) but the password is not ("TIGER" fails
// with 1017). An unknown service gives 12514.
TEST_F(OciSimTest, LogonChecksServiceCredentialsAndPrivilege) {
    struct Case {
        const char* identifier;
        const char* user;
        const char* password;
        ub4 mode;
        sb4 code;  // 0: success
        const char* text;
    } cases[] = {
        {"dbhost:1521/ORCL", "scott", "tiger", OCI_DEFAULT, 0, ""},
        {"ORCL", "SCOTT", "tiger", OCI_DEFAULT, 0, ""},
        {"ORCL", "sys", "Secret_1", OCI_SYSDBA, 0, ""},
        {"ORCL", "scott", "TIGER", OCI_DEFAULT, 1017,
         "ORA-01017: invalid username/password; logon denied"},
        {"ORCL", "scott", "tiger", OCI_SYSDBA, 1031, "ORA-01031: insufficient privileges"},
        {"dbhost:1521/OTHER", "scott", "tiger", OCI_DEFAULT, 12514,
         "ORA-12514: TNS:listener does not currently know of service requested in connect "
         "descriptor"},
    };
    for (const Case& c : cases) {
        Client client;
        sword status = client.connect(c.identifier, c.user, c.password, c.mode);
        sb4 code = 0;
        // The error is read only after a failure, so `code` stays 0 on success and matches the
        // cases' 0.
        std::string text = status == OCI_SUCCESS ? "" : client.error(&code);
        EXPECT_EQ(status, c.code ? OCI_ERROR : OCI_SUCCESS) << c.identifier << " " << c.user;
        EXPECT_EQ(code, c.code) << c.identifier << " " << c.user;
        EXPECT_EQ(text, c.text) << c.identifier << " " << c.user;
    }
}

// The inner block destroys the client before the trace is read, so every call up to release is in
// the file. The expected lines show the statement logged at execute with its newline escaped as
// \n, each bind logged after it, the fetch logged with rows asked and rows delivered, and release
// logged as "close".
TEST_F(OciSimTest, TraceRecordsEachCallWithoutThePassword) {
    add_pieces(1);
    {
        Client client;
        ASSERT_EQ(client.connect("dbhost:1521/ORCL", "sys", "Secret_1", OCI_SYSDBA), OCI_SUCCESS);
        OCIStmt* stmt =
            client.prepare("SELECT HANDLE FROM RC_BACKUP_PIECE\nWHERE DB_ID = :1 AND STATUS = :2");
        long long dbid = 7;
        char handle[32];
        sb2 ind = 0;
        ASSERT_EQ(client.bind(stmt, 1, &dbid), OCI_SUCCESS);
        ASSERT_EQ(client.bind(stmt, 2, "A"), OCI_SUCCESS);
        ASSERT_EQ(client.execute(stmt), OCI_SUCCESS) << client.error();
        // Defining after execute is accepted. The column is bound to the buffer before the fetch
        // that fills it.
        ASSERT_EQ(client.define(stmt, 1, handle, sizeof handle, SQLT_STR, &ind), OCI_SUCCESS);
        // Only one piece exists, so asking for 10 rows delivers 1 and returns OCI_NO_DATA, which
        // the trace records as "fetch 10 1".
        EXPECT_EQ(client.fetch(stmt, 10), OCI_NO_DATA);
        client.release(stmt);
        client.disconnect();
    }
    EXPECT_EQ(trace_lines(),
              (std::vector<std::string>{
                  "attach dbhost:1521/ORCL",
                  "logon sys SYSDBA",
                  "execute SELECT HANDLE FROM RC_BACKUP_PIECE\\nWHERE DB_ID = :1 AND STATUS = :2",
                  "bind 1 7",
                  "bind 2 A",
                  "fetch 10 1",
                  "close",
              }));
    EXPECT_EQ(pelicote::testing::read_text(trace).find("Secret_1"), std::string::npos);
}

// Five rows fetched two at a time arrive as 2, 2 and then 1. The last call returns OCI_NO_DATA yet
// still delivers a row, so the loop reads OCI_ATTR_ROWS_FETCHED after every call, including that
// one.
TEST_F(OciSimTest, ArrayFetchFillsElementsAndEndsWithNoData) {
    add_pieces(5);
    Client client;
    ASSERT_EQ(client.connect("ORCL", "scott", "tiger"), OCI_SUCCESS);
    OCIStmt* stmt = client.prepare("SELECT HANDLE FROM RC_BACKUP_PIECE WHERE DB_ID = 7");
    ASSERT_EQ(client.execute(stmt), OCI_SUCCESS);
    // SQLT_CHR values carry no terminator, so `lengths` gives each element's length. Each element
    // is 16 bytes apart, the size passed to define.
    char handles[2][16] = {};
    ub2 lengths[2] = {};
    ASSERT_EQ(client.define(stmt, 1, handles, sizeof handles[0], SQLT_CHR, nullptr, lengths),
              OCI_SUCCESS);

    std::vector<std::string> got;
    std::vector<ub4> per_call;
    sword status = OCI_SUCCESS;
    while (status == OCI_SUCCESS) {
        status = client.fetch(stmt, 2);
        ub4 rows = client.attribute(stmt, OCI_ATTR_ROWS_FETCHED);
        per_call.push_back(rows);
        for (ub4 i = 0; i < rows; ++i) got.emplace_back(handles[i], lengths[i]);
    }
    EXPECT_EQ(status, OCI_NO_DATA);
    EXPECT_EQ(client.error(), "ORA-01403: no data found");
    EXPECT_EQ(per_call, (std::vector<ub4>{2, 2, 1}));
    EXPECT_EQ(got, (std::vector<std::string>{"piece1", "piece2", "piece3", "piece4", "piece5"}));
    // OCI_ATTR_ROW_COUNT is cumulative over all fetches (2+2+1 = 5), unlike OCI_ATTR_ROWS_FETCHED,
    // which holds the last call's count.
    EXPECT_EQ(client.attribute(stmt, OCI_ATTR_ROW_COUNT), 5u);

    sb4 code = 0;
    // A fetch after OCI_NO_DATA is not another OCI_NO_DATA but an error, with code 1002.
    EXPECT_EQ(client.fetch(stmt, 2), OCI_ERROR);
    client.error(&code);
    EXPECT_EQ(code, 1002) << "fetching past OCI_NO_DATA is out of sequence";
    client.release(stmt);
}

// Ordered by HANDLE, "abcdefgh" comes before "xy". The second row's empty START_TIME becomes NULL
// through NULLIF. Column 1 has a single element while columns 2 and 3 have two; a one-row fetch
// fills only element 0.
TEST_F(OciSimTest, IndicatorsReportNullAndTruncation) {
    pelicote::testing::add_backup_piece(db, {7, "abcdefgh", "A", "2021-03-05 14:07:09"});
    pelicote::testing::add_backup_piece(db, {7, "xy", "A", ""});
    Client client;
    ASSERT_EQ(client.connect("ORCL", "scott", "tiger"), OCI_SUCCESS);
    OCIStmt* stmt = client.prepare(
        "SELECT HANDLE, NULLIF(START_TIME, ''), HANDLE FROM RC_BACKUP_PIECE ORDER BY HANDLE");
    ASSERT_EQ(client.execute(stmt), OCI_SUCCESS);
    char chr[4];
    char str[2][5];
    char when[2][32];
    sb2 chr_ind = 0, when_ind[2] = {}, str_ind[2] = {};
    ub2 chr_len = 0, chr_code = 0;
    ASSERT_EQ(client.define(stmt, 1, chr, sizeof chr, SQLT_CHR, &chr_ind, &chr_len, &chr_code),
              OCI_SUCCESS);
    ASSERT_EQ(client.define(stmt, 2, when, sizeof when[0], SQLT_STR, when_ind), OCI_SUCCESS);
    ASSERT_EQ(client.define(stmt, 3, str, sizeof str[0], SQLT_STR, str_ind), OCI_SUCCESS);

    // Column 1 has 4 bytes for the 8-byte "abcdefgh": it gets "abcd", indicator 8, return code
    // 1406. The whole fetch reports OCI_SUCCESS_WITH_INFO with the 1406 record. Column 3's 5 bytes
    // also hold only "abcd", the fifth byte going to the terminator.
    ASSERT_EQ(client.fetch(stmt, 1), OCI_SUCCESS_WITH_INFO);
    EXPECT_EQ(client.error(), "ORA-01406: fetched column value was truncated");
    EXPECT_EQ(std::string(chr, chr_len), "abcd");
    EXPECT_EQ(chr_ind, 8) << "a truncated value's indicator holds its full length";
    EXPECT_EQ(chr_code, 1406);
    EXPECT_STREQ(str[0], "abcd") << "SQLT_STR keeps a byte for the terminator";
    EXPECT_EQ(str_ind[0], 8);
    EXPECT_EQ(when_ind[0], 0);
    EXPECT_STREQ(when[0], "2021-03-05 14:07:09");

    // No column is truncated in this row, so the status is plain OCI_SUCCESS. The NULL start time
    // sets its indicator to -1.
    ASSERT_EQ(client.fetch(stmt, 1), OCI_SUCCESS);
    EXPECT_EQ(when_ind[0], -1);
    EXPECT_EQ(str_ind[0], 0);
    EXPECT_STREQ(str[0], "xy");
    client.release(stmt);

    // Without an indicator a NULL has nowhere to go.
    stmt = client.prepare("SELECT NULL FROM RC_BACKUP_PIECE");
    ASSERT_EQ(client.execute(stmt), OCI_SUCCESS);
    // No indicator is passed, so the NULL value makes the fetch fail with 1405 instead of being
    // reported.
    ASSERT_EQ(client.define(stmt, 1, when[0], sizeof when[0], SQLT_STR), OCI_SUCCESS);
    EXPECT_EQ(client.fetch(stmt, 1), OCI_ERROR);
    EXPECT_EQ(client.error(), "ORA-01405: fetched column value is NULL");
    client.release(stmt);
}

// The named placeholders :db and :from are bound by position 1 and 2. Of the three pieces, only
// "on_time" passes: "a_second_early" starts one second before the bound time, and "expired" has
// status X.
TEST_F(OciSimTest, BindsArePositionalAndToDateComparesStartTimes) {
    pelicote::testing::add_database(db, 1234, "ORCL");
    pelicote::testing::add_backup_piece(db, {1234, "on_time", "A", "2021-03-05 14:07:09"});
    pelicote::testing::add_backup_piece(db, {1234, "a_second_early", "A", "2021-03-05 14:07:08"});
    pelicote::testing::add_backup_piece(db, {1234, "expired", "X", "2021-03-05 14:07:10"});
    Client client;
    ASSERT_EQ(client.connect("ORCL", "scott", "tiger"), OCI_SUCCESS);
    OCIStmt* stmt = client.prepare(
        "SELECT HANDLE, DB_ID FROM RC_BACKUP_PIECE WHERE DB_ID = :db AND STATUS = 'A' AND "
        "START_TIME >= TO_DATE(:from, 'DD-MON-YY HH24:MI:SS')");
    long long dbid = 1234;
    ASSERT_EQ(client.bind(stmt, 1, &dbid), OCI_SUCCESS);
    ASSERT_EQ(client.bind(stmt, 2, "05-Mar-21 14:07:09"), OCI_SUCCESS);
    char handle[32];
    int32_t db_id = 0;
    ASSERT_EQ(client.define(stmt, 1, handle, sizeof handle, SQLT_STR), OCI_SUCCESS);
    // DB_ID is defined as a 4-byte SQLT_INT into int32_t and arrives as 1234.
    ASSERT_EQ(client.define(stmt, 2, &db_id, sizeof db_id, SQLT_INT), OCI_SUCCESS);
    ASSERT_EQ(client.execute(stmt), OCI_SUCCESS) << client.error();
    ASSERT_EQ(client.fetch(stmt, 1), OCI_SUCCESS);
    EXPECT_STREQ(handle, "on_time");
    EXPECT_EQ(db_id, 1234);
    EXPECT_EQ(client.fetch(stmt, 1), OCI_NO_DATA);
    client.release(stmt);

    // A SQLT_CHR value carries its length apart; the statement names V$PARAMETER unquoted.
    pelicote::testing::set_parameter(db, "cluster_database", "TRUE");
    // The second set_parameter replaces the first, so only the row with FALSE remains, as the
    // single fetched row below shows.
    pelicote::testing::set_parameter(db, "cluster_database", "FALSE");
    stmt = client.prepare("SELECT VALUE FROM V$PARAMETER WHERE NAME = :1");
    // The buffer is 20 bytes, but the length pointer gives 16. The bound value is therefore
    // "cluster_database" and the trailing XYZ is ignored.
    char name[] = "cluster_databaseXYZ";
    ub2 name_len = 16;
    OCIBind* bind = nullptr;
    ASSERT_EQ(oci().OCIBindByPos(stmt, &bind, client.err, 1, name, sizeof name, SQLT_CHR, nullptr,
                                 &name_len, nullptr, 0, nullptr, OCI_DEFAULT),
              OCI_SUCCESS);
    // Eight bytes leave room for "FALSE" and its terminator.
    char value[8];
    ASSERT_EQ(client.define(stmt, 1, value, sizeof value, SQLT_STR), OCI_SUCCESS);
    ASSERT_EQ(client.execute(stmt), OCI_SUCCESS) << client.error();
    // Asking for 5 rows delivers the single row and returns OCI_NO_DATA, as in the trace test.
    EXPECT_EQ(client.fetch(stmt, 5), OCI_NO_DATA);
    EXPECT_EQ(client.attribute(stmt, OCI_ATTR_ROWS_FETCHED), 1u) << "set_parameter replaces";
    EXPECT_STREQ(value, "FALSE");
    client.release(stmt);
}

// The cases show that a two-digit YY year falls in the 2000s (99 gives 2099) and that YYYY takes
// four digits. Format and month names are matched regardless of case. 29 February is accepted in
// 2024 but not in 2021. A text that does not follow the format gives 1861, and an unsupported
// format gives 1821.
TEST_F(OciSimTest, ToDateAcceptsOnlyItsFormat) {
    struct Case {
        const char* value;
        const char* format;
        const char* result;  // or the ORA- text
    } cases[] = {
        {"05-Mar-21 14:07:09", "DD-MON-YY HH24:MI:SS", "2021-03-05 14:07:09"},
        {"01-Jan-1970 00:00:00", "dd-mon-yyyy hh24:mi:ss", "1970-01-01 00:00:00"},
        {"31-DEC-99 23:59:59", "dd-mon-yy hh24:mi:ss", "2099-12-31 23:59:59"},
        {"29-feb-24 00:00:00", "DD-MON-YY HH24:MI:SS", "2024-02-29 00:00:00"},
        {"29-Feb-21 00:00:00", "DD-MON-YY HH24:MI:SS",
         "ORA-01847: day of month must be between 1 and last day of month"},
        {"05-Mrz-21 14:07:09", "DD-MON-YY HH24:MI:SS", "ORA-01843: not a valid month"},
        {"05-Mar-21 24:00:00", "DD-MON-YY HH24:MI:SS", "ORA-01850: hour must be between 0 and 23"},
        {"2021-03-05 14:07:09", "DD-MON-YY HH24:MI:SS",
         "ORA-01861: literal does not match format string"},
        {"05-Mar-21 14:07:09", "YYYY-MM-DD HH24:MI:SS", "ORA-01821: date format not recognized"},
    };
    Client client;
    ASSERT_EQ(client.connect("ORCL", "scott", "tiger"), OCI_SUCCESS);
    for (const Case& c : cases) {
        // Prepared afresh for each case because the statement is released at the end of every
        // iteration.
        OCIStmt* stmt = client.prepare("SELECT TO_DATE(:1, :2)");
        ASSERT_EQ(client.bind(stmt, 1, c.value), OCI_SUCCESS);
        ASSERT_EQ(client.bind(stmt, 2, c.format), OCI_SUCCESS);
        char out[32] = {};
        ASSERT_EQ(client.define(stmt, 1, out, sizeof out, SQLT_STR), OCI_SUCCESS);
        // Execute with one iteration fetches the converted date straight into `out`. `out` is
        // zeroed so that a failing case leaves no stale text.
        sword status = client.execute(stmt, 1);
        EXPECT_EQ(status == OCI_SUCCESS ? std::string(out) : client.error(), c.result)
            << c.value << " / " << c.format;
        client.release(stmt);
    }
}

TEST_F(OciSimTest, MisusedCallsFailAsDocumented) {
    Client client;
    ASSERT_EQ(client.connect("ORCL", "scott", "tiger"), OCI_SUCCESS);
    // Maps OCI_ERROR to its ORA code and passes any other status through unchanged. This lets one
    // column of expectations hold ORA codes, OCI_INVALID_HANDLE and OCI_SUCCESS.
    auto code_of = [&](sword status) {
        sb4 code = 0;
        if (status == OCI_ERROR) client.error(&code);
        return status == OCI_ERROR ? code : status;
    };
    char buf[16];

    OCIStmt* stmt = client.prepare("SELECT NAME FROM RC_DATABASE");
    ASSERT_EQ(client.define(stmt, 1, buf, sizeof buf, SQLT_STR), OCI_SUCCESS);
    EXPECT_EQ(code_of(client.fetch(stmt, 1)), 24338) << "fetch before execute";
    // A define beyond the one-column select list is accepted here; the error, 1007, surfaces only
    // at the fetch.
    ASSERT_EQ(client.define(stmt, 2, buf, sizeof buf, SQLT_STR), OCI_SUCCESS);
    ASSERT_EQ(client.execute(stmt), OCI_SUCCESS);
    EXPECT_EQ(code_of(client.fetch(stmt, 1)), 1007) << "define beyond the select list";
    // The rejected free leaves the statement usable, which is why executing the error handle and
    // releasing `stmt` afterwards still behave as described.
    EXPECT_EQ(oci().OCIHandleFree(stmt, OCI_HTYPE_STMT), OCI_INVALID_HANDLE)
        << "OCIStmtPrepare2 statements are released, not freed";
    // The statement type is checked: an error handle passed in its place gives OCI_INVALID_HANDLE,
    // not an ORA error.
    EXPECT_EQ(client.execute(reinterpret_cast<OCIStmt*>(client.err)), OCI_INVALID_HANDLE)
        << "an error handle passed as a statement";
    client.release(stmt);
    EXPECT_EQ(client.execute(stmt), OCI_INVALID_HANDLE) << "a released statement";

    // A bind handle variable kept from a released statement is not null, nor a handle.
    stmt = client.prepare("SELECT NAME FROM RC_DATABASE WHERE NAME = :1");
    // OCIBindByPos reads a non-null `*bindpp` as a bind handle to reuse. After the first statement
    // is released, `kept` still holds the freed bind's address, and the second call answers
    // OCI_INVALID_HANDLE.
    OCIBind* kept = nullptr;
    ASSERT_EQ(oci().OCIBindByPos(stmt, &kept, client.err, 1, buf, sizeof buf, SQLT_STR, nullptr,
                                 nullptr, nullptr, 0, nullptr, OCI_DEFAULT),
              OCI_SUCCESS);
    client.release(stmt);
    stmt = client.prepare("SELECT NAME FROM RC_DATABASE WHERE NAME = :1");
    EXPECT_EQ(oci().OCIBindByPos(stmt, &kept, client.err, 1, buf, sizeof buf, SQLT_STR, nullptr,
                                 nullptr, nullptr, 0, nullptr, OCI_DEFAULT),
              OCI_INVALID_HANDLE);
    client.release(stmt);

    // A statement from OCIHandleAlloc is the reverse case of a prepared one: OCIStmtRelease
    // refuses it with 24434, and OCIHandleFree frees it.
    auto* allocated = alloc<OCIStmt>(client.env, OCI_HTYPE_STMT);
    EXPECT_EQ(code_of(oci().OCIStmtRelease(allocated, client.err, nullptr, 0, OCI_DEFAULT)), 24434);
    EXPECT_EQ(oci().OCIHandleFree(allocated, OCI_HTYPE_STMT), OCI_SUCCESS);

    // The cases show that an unbound placeholder gives 1008, a trailing semicolon 911, an unknown
    // table 942, and a DELETE with zero iterations 24333. An INSERT executed once succeeds.
    struct Case {
        const char* sql;
        ub4 iters;
        sb4 code;
    } cases[] = {
        {"SELECT NAME FROM RC_DATABASE WHERE NAME = :1", 0, 1008},
        {"SELECT NAME FROM RC_DATABASE;", 0, 911},
        {"SELECT NAME FROM NO_SUCH_TABLE", 0, 942},
        {"DELETE FROM RC_DATABASE", 0, 24333},
        {"INSERT INTO RC_DATABASE VALUES (1, 'X')", 1, OCI_SUCCESS},
    };
    for (const Case& c : cases) {
        stmt = client.prepare(c.sql);
        EXPECT_EQ(code_of(client.execute(stmt, c.iters)), c.code) << c.sql;
        client.release(stmt);
    }

    // Ending the session but keeping the server attached makes the next execute fail with 1012.
    // Detaching twice gives 3114. The Client destructor still frees the environment afterwards.
    EXPECT_EQ(oci().OCISessionEnd(client.svc, client.err, client.usr, OCI_DEFAULT), OCI_SUCCESS);
    stmt = client.prepare("SELECT NAME FROM RC_DATABASE");
    EXPECT_EQ(code_of(client.execute(stmt)), 1012) << "execute after the session ended";
    client.release(stmt);
    EXPECT_EQ(oci().OCIServerDetach(client.srv, client.err, OCI_DEFAULT), OCI_SUCCESS);
    EXPECT_EQ(code_of(oci().OCIServerDetach(client.srv, client.err, OCI_DEFAULT)), 3114)
        << "detach twice";
}

TEST_F(OciSimTest, FreeingTheEnvironmentFreesEverythingBelowIt) {
    // Counts are taken relative to this baseline rather than zero, so handles held elsewhere in
    // the process do not affect the result.
    int before = oci().oci_sim_live_handles();
    {
        Client client;
        ASSERT_EQ(client.connect("ORCL", "scott", "tiger"), OCI_SUCCESS);
        OCIStmt* stmt = client.prepare("SELECT NAME FROM RC_DATABASE WHERE NAME = :1");
        ASSERT_EQ(client.bind(stmt, 1, "ORCL"), OCI_SUCCESS);
        // The seven handles are the environment, the error, server, service-context and session
        // handles, the statement, and the bind.
        EXPECT_EQ(oci().oci_sim_live_handles(), before + 7);  // env, 4 allocated, stmt, bind
        client.release(stmt);
        // Releasing the statement also frees its bind, taking the count from 7 down to 5 above the
        // baseline.
        EXPECT_EQ(oci().oci_sim_live_handles(), before + 5) << "release frees the bind too";
    }
    EXPECT_EQ(oci().oci_sim_live_handles(), before);
    OCIEnv* env = nullptr;
    // The create status is not checked; the ASSERT on the first free below covers a failed create.
    oci().OCIEnvCreate(&env, OCI_DEFAULT, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    ASSERT_EQ(oci().OCIHandleFree(env, OCI_HTYPE_ENV), OCI_SUCCESS);
    EXPECT_EQ(oci().OCIHandleFree(env, OCI_HTYPE_ENV), OCI_INVALID_HANDLE) << "double free";
}

// Sets NLS_LANG, or unsets it for "".
void set_nls_lang(const char* value) {
    // An empty value unsets the variable rather than setting it to an empty string, so "" in a
    // case means no NLS_LANG at all.
    if (*value) {
        ::setenv("NLS_LANG", value, 1);
    } else {
        ::unsetenv("NLS_LANG");
    }
}

// The first HANDLE of RC_BACKUP_PIECE as `client` receives it.
std::string first_handle(Client& client) {
    // Execute with one iteration fetches the first row straight into `handle`, so no fetch call is
    // made. The buffer is zeroed, so a failed fetch returns "".
    OCIStmt* stmt = client.prepare("SELECT HANDLE FROM RC_BACKUP_PIECE");
    char handle[64] = {};
    EXPECT_EQ(client.define(stmt, 1, handle, sizeof handle, SQLT_STR), OCI_SUCCESS);
    EXPECT_EQ(client.execute(stmt, 1), OCI_SUCCESS) << client.error();
    client.release(stmt);
    return handle;
}

// Without a character set, NLS_LANG decides: unset, US7ASCII and WE8ISO8859P1 each turn every
// non-ASCII character, however many bytes it has, into one '?'. With AL32UTF8 the bytes arrive
// whole. Passing 873 to OCIEnvNlsCreate delivers the whole text even over a US7ASCII NLS_LANG.
// Passing 0 gives the same result as that NLS_LANG alone.
TEST_F(OciSimTest, NonAsciiTextArrivesOnlyInAUtf8ClientCharacterSet) {
    pelicote::testing::add_backup_piece(db, {7, "r\xC3\xA9sum\xC3\xA9_\xE2\x82\xAC", "A", ""});
    const std::string whole = "r\xC3\xA9sum\xC3\xA9_\xE2\x82\xAC";  // résumé_€
    struct Case {
        const char* nls_lang;  // "" unset
        std::optional<ub2> charset;
        std::string handle;
    } cases[] = {
        {"", std::nullopt, "r?sum?_?"},
        {"AMERICAN_AMERICA.US7ASCII", std::nullopt, "r?sum?_?"},
        {"GERMAN_GERMANY.WE8ISO8859P1", std::nullopt, "r?sum?_?"},
        {"AMERICAN_AMERICA.AL32UTF8", std::nullopt, whole},
        {"", 873, whole},
        {"AMERICAN_AMERICA.US7ASCII", 873, whole},
        {"AMERICAN_AMERICA.US7ASCII", 0, "r?sum?_?"},
    };
    for (const Case& c : cases) {
        set_nls_lang(c.nls_lang);
        Client client(c.charset);
        ASSERT_EQ(client.connect("ORCL", "scott", "tiger"), OCI_SUCCESS);
        // value_or(9999) only labels the failure message when no character set is given.
        EXPECT_EQ(first_handle(client), c.handle) << c.nls_lang << " " << c.charset.value_or(9999);
    }
}

// An unknown language, an unknown character set name, or an unknown character set id each make
// OCIEnvNlsCreate return OCI_ERROR. No environment is produced, so there is no handle to read an
// error from.
TEST_F(OciSimTest, SettingsTheClientDoesNotKnowFailTheEnvironmentWithoutAHandle) {
    const std::pair<const char*, ub2> cases[] = {
        {"KLINGON_AMERICA.AL32UTF8", 873}, {"AMERICAN_AMERICA.NOSUCHSET", 873}, {"", 4242}};
    for (const auto& [nls_lang, charset] : cases) {
        set_nls_lang(nls_lang);
        // Starting `env` at its own address makes it non-null, so the null check below proves the
        // call writes null on failure.
        OCIEnv* env = reinterpret_cast<OCIEnv*>(&env);  // not null before the call
        EXPECT_EQ(oci().OCIEnvNlsCreate(&env, OCI_DEFAULT, nullptr, nullptr, nullptr, nullptr, 0,
                                        nullptr, charset, charset),
                  OCI_ERROR)
            << nls_lang << " " << charset;
        EXPECT_EQ(env, nullptr) << nls_lang;
    }
}

// In a GERMAN session "Mar" and "Dec" are rejected while "Mrz" and "Jan" are read. A third TO_DATE
// argument naming NLS_DATE_LANGUAGE overrides the session language, with spaces, case and quotes
// tolerated. An unknown language, or any parameter other than NLS_DATE_LANGUAGE, gives 12702.
TEST_F(OciSimTest, ToDateReadsMonthsInTheSessionLanguageUnlessItNamesOne) {
    struct Case {
        const char* nls_lang;
        const char* value;
        const char* parameter;  // nullptr: TO_DATE with two arguments
        const char* result;
    } cases[] = {
        {"GERMAN_GERMANY.AL32UTF8", "05-Mar-2021 14:07:09", nullptr,
         "ORA-01843: not a valid month"},
        {"GERMAN_GERMANY.AL32UTF8", "05-Dec-2021 14:07:09", nullptr,
         "ORA-01843: not a valid month"},
        {"GERMAN_GERMANY.AL32UTF8", "05-Mrz-2021 14:07:09", nullptr, "2021-03-05 14:07:09"},
        {"GERMAN_GERMANY.AL32UTF8", "05-Jan-2021 14:07:09", nullptr, "2021-01-05 14:07:09"},
        {"GERMAN_GERMANY.AL32UTF8", "05-Mar-2021 14:07:09", "NLS_DATE_LANGUAGE=AMERICAN",
         "2021-03-05 14:07:09"},
        {"GERMAN", "05-Oct-2021 14:07:09", " nls_date_language = 'english' ",
         "2021-10-05 14:07:09"},
        {"", "05-Okt-2021 14:07:09", "NLS_DATE_LANGUAGE=GERMAN", "2021-10-05 14:07:09"},
        {"", "05-Mar-2021 14:07:09", "NLS_DATE_LANGUAGE=KLINGON",
         "ORA-12702: invalid NLS parameter string used in SQL function"},
        {"", "05-Mar-2021 14:07:09", "NLS_LANGUAGE=AMERICAN",
         "ORA-12702: invalid NLS parameter string used in SQL function"},
    };
    for (const Case& c : cases) {
        set_nls_lang(c.nls_lang);
        // Every case uses character set 873 through OCIEnvNlsCreate. Logon succeeds even with
        // NLS_LANG set to "GERMAN" alone.
        Client client(873);
        ASSERT_EQ(client.connect("ORCL", "scott", "tiger"), OCI_SUCCESS);
        // The two-argument form leaves the month language to the session, while the three-argument
        // form takes it from the second bind.
        OCIStmt* stmt =
            client.prepare(c.parameter ? "SELECT TO_DATE(:1, 'DD-MON-YYYY HH24:MI:SS', :2)"
                                       : "SELECT TO_DATE(:1, 'DD-MON-YYYY HH24:MI:SS')");
        ASSERT_EQ(client.bind(stmt, 1, c.value), OCI_SUCCESS);
        if (c.parameter) {
            ASSERT_EQ(client.bind(stmt, 2, c.parameter), OCI_SUCCESS);
        }
        char out[32] = {};
        ASSERT_EQ(client.define(stmt, 1, out, sizeof out, SQLT_STR), OCI_SUCCESS);
        sword status = client.execute(stmt, 1);
        EXPECT_EQ(status == OCI_SUCCESS ? std::string(out) : client.error(), c.result)
            << c.nls_lang << " / " << c.value << " / " << (c.parameter ? c.parameter : "-");
        client.release(stmt);
    }
}

// With the help variable set, the error text gets a second "Help:" line after the ORA message.
// OCIErrorGet still reports the plain code 1017.
TEST_F(OciSimTest, AnswersWithAHelpLineWhenAskedTo) {
    ::setenv("PELICOTE_SIM_ORACLE_HELP", "1", 1);
    Client client;
    sb4 code = 0;
    ASSERT_EQ(client.connect("ORCL", "scott", "wrong"), OCI_ERROR);
    EXPECT_EQ(client.error(&code),
              "ORA-01017: invalid username/password; logon denied\n"
              "Help: https://docs.oracle.com/error-help/db/ora-01017/");
    EXPECT_EQ(code, 1017);
}

}  // namespace
