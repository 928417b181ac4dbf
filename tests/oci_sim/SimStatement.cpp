// Statements: prepare, bind, define, execute, fetch and release.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "SimData.h"
#include "SimHandles.h"
#include "SimSql.h"
#include "SimTrace.h"

namespace ocisim {

namespace {

using Failure = std::optional<ErrorRecord>;

void reset_cursor(StmtHandle* stmt) {
    stmt->executed = stmt->is_query = stmt->pending_row = stmt->at_end = false;
    stmt->fetch_closed = false;
    stmt->rows_fetched = stmt->row_count = 0;
}

sword prepare(StmtHandle* stmt, ErrorHandle* err, const OraText* text, ub4 length, ub4 language) {
    if (!text) return fail(err, 21560, "argument 3 is null, invalid, or out of range");
    if (length == 0) return fail(err, 24373, "invalid length specified for statement");
    if (language != OCI_NTV_SYNTAX && language != OCI_V7_SYNTAX && language != OCI_V8_SYNTAX)
        return fail(err, 24300, "bad value for mode");
    stmt->forget_compiled();
    stmt->drop_binds_and_defines();
    reset_cursor(stmt);
    stmt->text.assign(reinterpret_cast<const char*>(text), length);
    ScannedSql scanned = scan_statement(stmt->text);
    stmt->sqlite_text = scanned.sqlite_text;
    stmt->placeholders = scanned.placeholders;
    stmt->has_semicolon = scanned.has_semicolon;
    stmt->stmt_type = scanned.stmt_type;
    return OCI_SUCCESS;
}

// The handle a caller passes back to rebind or redefine, in `out` (nullptr for none). False when
// the pointer is neither null nor a live handle of this statement: an uninitialised variable, or
// one kept from a statement already released.
template <class T>
bool given_handle(const void* p, ub4 type, const StmtHandle* stmt, T*& out) {
    out = p ? find<T>(p, type) : nullptr;
    return !p || (out && out->stmt == stmt);
}

// The bind or define handle to fill for `position`: the caller's own `h` (moved to `position`),
// else the one already there, else a new one.
template <class T>
T* slot_for(StmtHandle* stmt, std::map<ub4, T*>& slots, T* h, ub4 position) {
    if (h) std::erase_if(slots, [h](const auto& entry) { return entry.second == h; });
    auto taken = slots.find(position);
    if (taken != slots.end()) {
        if (h) {
            delete taken->second;
        } else {
            h = taken->second;
        }
    }
    if (!h) h = new T(stmt->env, stmt);
    h->position = position;
    slots[position] = h;
    return h;
}

// Checks a define against a statement whose select list is known.
Failure check_define_position(const StmtHandle* stmt, ub4 position) {
    bool known = stmt->executed;
    if (position == 0 ||
        (known &&
         (!stmt->is_query || position > static_cast<ub4>(sqlite3_column_count(stmt->compiled)))))
        return ora_record(1007, "variable not in select list");
    return std::nullopt;
}

Failure compile(StmtHandle* stmt, const std::shared_ptr<Connection>& connection) {
    if (stmt->compiled && stmt->connection == connection) return std::nullopt;
    stmt->forget_compiled();
    if (stmt->has_semicolon) return ora_record(911, "invalid character");
    sqlite3* db = connection->db;
    const auto& sql = stmt->sqlite_text;
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt->compiled,
                           nullptr) != SQLITE_OK)
        return sqlite_error(db);
    if (!stmt->compiled) return ora_record(900, "invalid SQL statement");
    stmt->connection = connection;
    return std::nullopt;
}

Failure check_binds(const StmtHandle* stmt) {
    for (const auto& [position, bind] : stmt->binds)
        if (position > static_cast<ub4>(stmt->placeholders))
            return ora_record(1036, "illegal variable name/number");
    for (int position = 1; position <= stmt->placeholders; ++position)
        if (!stmt->binds.contains(static_cast<ub4>(position)))
            return ora_record(1008, "not all variables bound");
    return std::nullopt;
}

// Binds element `index` of every bind, as OCI reads the bound buffers at execute time.
Failure bind_element(StmtHandle* stmt, ub4 index) {
    sqlite3_reset(stmt->compiled);
    sqlite3_clear_bindings(stmt->compiled);
    for (const auto& [position, bind] : stmt->binds) {
        BindValue value;
        ErrorRecord error;
        if (!read_bind(*bind, index, value, error)) return error;
        trace("bind " + std::to_string(position) + " " + trace_text(value));
        bind_to_sqlite(stmt->compiled, static_cast<int>(position), value);
    }
    return std::nullopt;
}

// Moves to the next row: 1 a row, 0 none left, -1 a failure (in `error`).
int next_row(StmtHandle* stmt, ErrorRecord& error) {
    if (stmt->pending_row) {
        stmt->pending_row = false;
        return 1;
    }
    if (stmt->at_end) return 0;
    int rc = sqlite3_step(stmt->compiled);
    if (rc == SQLITE_ROW) return 1;
    if (rc == SQLITE_DONE) {
        stmt->at_end = true;
        return 0;
    }
    error = sqlite_error(stmt->connection->db);
    return -1;
}

Failure check_defines(const StmtHandle* stmt) {
    if (stmt->defines.empty())
        return ora_record(24374, "define not done before fetch or execute and fetch");
    for (const auto& [position, define] : stmt->defines)
        if (auto failure = check_define_position(stmt, position)) return failure;
    return std::nullopt;
}

// Fetches up to `nrows` rows into the define buffers, row i into element i.
sword fetch_rows(StmtHandle* stmt, ErrorHandle* err, ub4 nrows) {
    if (nrows == 0) {  // documented: a fetch of zero rows cancels the cursor
        stmt->fetch_closed = true;
        return OCI_SUCCESS;
    }
    if (auto failure = check_defines(stmt)) return fail(err, *failure);
    bool truncated = false;
    ErrorRecord error;
    for (ub4 row = 0; row < nrows; ++row) {
        int found = next_row(stmt, error);
        if (found < 0) return fail(err, error);
        if (found == 0) break;
        for (const auto& [position, define] : stmt->defines) {
            Stored stored = store_column(*define, stmt->compiled, row, error);
            if (stored == Stored::failed) return fail(err, error);
            truncated = truncated || stored == Stored::truncated;
        }
        ++stmt->rows_fetched;
        ++stmt->row_count;
    }
    if (stmt->rows_fetched < nrows) {
        stmt->fetch_closed = true;
        err->records = {ora_record(1403, "no data found")};
        return OCI_NO_DATA;
    }
    if (!truncated) return OCI_SUCCESS;
    err->records = {ora_record(1406, "fetched column value was truncated")};
    return OCI_SUCCESS_WITH_INFO;
}

sword checked_fetch(StmtHandle* stmt, ErrorHandle* err, ub4 nrows, ub2 orientation) {
    if (orientation != OCI_DEFAULT && orientation != OCI_FETCH_NEXT)
        return fail(err, 24391, "invalid fetch operation");
    if (!stmt->executed) return fail(err, 24338, "statement handle not executed");
    if (!stmt->is_query || stmt->fetch_closed) return fail(err, 1002, "fetch out of sequence");
    if (!stmt->connection->open) return fail(err, 3114, "not connected to ORACLE");
    return fetch_rows(stmt, err, nrows);
}

namespace fs = std::filesystem;

// The text of the file `name` in the database folder, when there is one.
std::optional<std::string> folder_file(const char* name) {
    const char* dir = std::getenv("PELICOTE_SIM_ORACLE_DIR");
    if (!dir || !fs::exists(fs::path(dir) / name)) return std::nullopt;
    std::ostringstream text;
    text << std::ifstream(fs::path(dir) / name).rdbuf();
    return text.str();
}

void create_in_folder(const char* name) {
    std::ofstream(fs::path(std::getenv("PELICOTE_SIM_ORACLE_DIR")) / name).put('\n');
}

// The failure of a call that the client gave up at its call timeout. The OCI guide names
// ORA-03156; 18c clients gave ORA-03136 for the same. Which one a given client gives is left
// open, so PELICOTE_SIM_ORACLE_TIMEOUT_ERROR=3136 plays the older.
ErrorRecord call_timed_out() {
    const char* code = std::getenv("PELICOTE_SIM_ORACLE_TIMEOUT_ERROR");
    if (code && std::string(code) == "3136")
        return ora_record(3136, "inbound connection timed out");
    return ora_record(3156, "OCI call timed out");
}

// Waits for "release_fetch" in the database folder: a minute at the most, and no longer than the
// call timeout when one is set. Returns false when the wait ran out under a call timeout.
bool wait_for_release(const StmtHandle* stmt) {
    create_in_folder("fetch_held");
    const int limit = stmt->call_timeout_ms ? std::min<int>(stmt->call_timeout_ms, 60'000) : 60'000;
    for (int waited = 0; waited < limit; ++waited) {
        if (folder_file("release_fetch")) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return stmt->call_timeout_ms == 0;
}

// For tests that act while a query is under way or that the database never answers:
// - "hold_fetch": a fetch past the first rows of a query whose text contains that file's text
//   first creates "fetch_held" there, then waits for "release_fetch" (a minute at the most, or
//   the call timeout when that is shorter: the call then fails as timed out), as a fetch from
//   a slow server keeps its caller waiting.
// - "never_answer": every fetch of a query whose text contains that file's text is a round trip
//   the database never answers. Under a call timeout the call fails as the client fails it once
//   the limit has passed; the stand-in does not sit the limit out, since nothing could come
//   meanwhile. Without one it waits as a held fetch does ("fetch_held", "release_fetch").
Failure hold_if_asked(const StmtHandle* stmt) {
    const auto never = folder_file("never_answer");
    if (never && stmt->text.find(*never) != std::string::npos) {
        if (stmt->call_timeout_ms) return call_timed_out();
        wait_for_release(stmt);
        return std::nullopt;
    }
    const auto held = folder_file("hold_fetch");
    if (!held || stmt->row_count == 0 || stmt->text.find(*held) == std::string::npos)
        return std::nullopt;
    if (!wait_for_release(stmt)) return call_timed_out();
    return std::nullopt;
}

sword traced_fetch(StmtHandle* stmt, ErrorHandle* err, ub4 nrows, ub2 orientation) {
    stmt->rows_fetched = 0;
    sword status = OCI_SUCCESS;
    if (auto timed_out = hold_if_asked(stmt))
        status = fail(err, *timed_out);
    else
        status = checked_fetch(stmt, err, nrows, orientation);
    trace("fetch " + std::to_string(nrows) + " " + std::to_string(stmt->rows_fetched));
    return status;
}

sword execute_query(StmtHandle* stmt, ErrorHandle* err, ub4 iters) {
    if (auto failure = bind_element(stmt, 0)) return fail(err, *failure);
    int rc = sqlite3_step(stmt->compiled);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail(err, sqlite_error(stmt->connection->db));
    stmt->executed = stmt->is_query = true;
    stmt->pending_row = rc == SQLITE_ROW;
    stmt->at_end = rc == SQLITE_DONE;
    // A non-zero count asks for that many rows at once, into the defines.
    return iters == 0 ? OCI_SUCCESS : traced_fetch(stmt, err, iters, OCI_FETCH_NEXT);
}

sword execute_dml(StmtHandle* stmt, ErrorHandle* err, ub4 iters, ub4 rowoff) {
    if (iters == 0) return fail(err, 24333, "zero iteration count");
    sqlite3* db = stmt->connection->db;
    for (ub4 i = rowoff; i < iters; ++i) {
        if (auto failure = bind_element(stmt, i)) return fail(err, *failure);
        int rc = sqlite3_step(stmt->compiled);
        while (rc == SQLITE_ROW) rc = sqlite3_step(stmt->compiled);
        if (rc != SQLITE_DONE) return fail(err, sqlite_error(db));
        stmt->row_count += static_cast<ub4>(sqlite3_changes(db));
    }
    stmt->executed = true;
    return OCI_SUCCESS;
}

// The open connection a service context executes on, or the failure that prevents it.
Failure usable_connection(const SvcCtxHandle* svc) {
    if (!svc->server || !svc->server->connection)
        return ora_record(3114, "not connected to ORACLE");
    if (!svc->session || svc->session->server != svc->server)
        return ora_record(1012, "not logged on");
    return std::nullopt;
}

sword execute(SvcCtxHandle* svc, StmtHandle* stmt, ErrorHandle* err, ub4 iters, ub4 rowoff) {
    if (stmt->text.empty()) return fail(err, 24337, "statement handle not prepared");
    trace("execute " + stmt->text);
    if (auto failure = usable_connection(svc)) return fail(err, *failure);
    reset_cursor(stmt);
    stmt->call_timeout_ms = svc->call_timeout_ms;
    if (auto failure = compile(stmt, svc->server->connection)) return fail(err, *failure);
    if (auto failure = check_binds(stmt)) return fail(err, *failure);
    if (sqlite3_column_count(stmt->compiled) > 0) return execute_query(stmt, err, iters);
    return execute_dml(stmt, err, iters, rowoff);
}

}  // namespace

sword OCIStmtPrepare(OCIStmt* stmtp, OCIError* errhp, const OraText* stmt, ub4 stmt_len,
                     ub4 language, ub4 /*mode*/) {
    Lock lock(api_mutex());
    ErrorHandle* err = error_handle(errhp);
    auto* statement = find<StmtHandle>(stmtp, OCI_HTYPE_STMT);
    if (!err || !statement)
        return invalid_handle("OCIStmtPrepare", "bad statement or error handle");
    if (statement->from_prepare2)
        return invalid_handle("OCIStmtPrepare", "the statement belongs to OCIStmtPrepare2");
    return prepare(statement, err, stmt, stmt_len, language);
}

sword OCIStmtPrepare2(OCISvcCtx* svchp, OCIStmt** stmthp, OCIError* errhp, const OraText* stmttext,
                      ub4 stmt_len, const OraText* /*key*/, ub4 /*keylen*/, ub4 language,
                      ub4 mode) {
    Lock lock(api_mutex());
    ErrorHandle* err = error_handle(errhp);
    auto* svc = find<SvcCtxHandle>(svchp, OCI_HTYPE_SVCCTX);
    if (!err || !svc || !stmthp)
        return invalid_handle("OCIStmtPrepare2", "bad service context, error handle or stmthp");
    if (mode != OCI_DEFAULT) return fail(err, 24300, "bad value for mode");
    auto* stmt = new StmtHandle(svc->env);
    stmt->from_prepare2 = true;
    sword status = prepare(stmt, err, stmttext, stmt_len, language);
    if (status != OCI_SUCCESS) {
        delete stmt;
        return status;
    }
    *stmthp = reinterpret_cast<OCIStmt*>(static_cast<Handle*>(stmt));
    return OCI_SUCCESS;
}

sword OCIStmtRelease(OCIStmt* stmthp, OCIError* errhp, const OraText* /*key*/, ub4 /*keylen*/,
                     ub4 /*mode*/) {
    Lock lock(api_mutex());
    ErrorHandle* err = error_handle(errhp);
    auto* stmt = find<StmtHandle>(stmthp, OCI_HTYPE_STMT);
    if (!err || !stmt) return invalid_handle("OCIStmtRelease", "bad statement or error handle");
    if (!stmt->from_prepare2)
        return fail(err, 24434, "OCIStmtRelease called before OCIStmtPrepare2.");
    free_handle(stmt);
    return OCI_SUCCESS;
}

sword OCIBindByPos(OCIStmt* stmtp, OCIBind** bindpp, OCIError* errhp, ub4 position, void* valuep,
                   sb4 value_sz, ub2 dty, void* indp, ub2* alenp, ub2* /*rcodep*/,
                   ub4 /*maxarr_len*/, ub4* /*curelep*/, ub4 mode) {
    Lock lock(api_mutex());
    ErrorHandle* err = error_handle(errhp);
    auto* stmt = find<StmtHandle>(stmtp, OCI_HTYPE_STMT);
    if (!err || !stmt || !bindpp)
        return invalid_handle("OCIBindByPos", "bad statement or error handle, or bindpp null");
    BindHandle* given = nullptr;
    if (!given_handle(*bindpp, OCI_HTYPE_BIND, stmt, given))
        return invalid_handle("OCIBindByPos",
                              "*bindpp is neither null nor a bind of this statement");
    if (stmt->text.empty()) return fail(err, 24337, "statement handle not prepared");
    if (position == 0) return fail(err, 1036, "illegal variable name/number");
    if (!supported_type(dty, value_sz))
        return fail(err, 3115, "unsupported network datatype or representation");
    if (mode != OCI_DEFAULT) return fail(err, 24300, "bad value for mode");
    BindHandle* bind = slot_for(stmt, stmt->binds, given, position);
    bind->valuep = static_cast<const char*>(valuep);
    bind->value_sz = value_sz;
    bind->dty = dty;
    bind->indp = static_cast<const sb2*>(indp);
    bind->alenp = alenp;
    *bindpp = reinterpret_cast<OCIBind*>(static_cast<Handle*>(bind));
    return OCI_SUCCESS;
}

sword OCIDefineByPos(OCIStmt* stmtp, OCIDefine** defnpp, OCIError* errhp, ub4 position,
                     void* valuep, sb4 value_sz, ub2 dty, void* indp, ub2* rlenp, ub2* rcodep,
                     ub4 mode) {
    Lock lock(api_mutex());
    ErrorHandle* err = error_handle(errhp);
    auto* stmt = find<StmtHandle>(stmtp, OCI_HTYPE_STMT);
    if (!err || !stmt) return invalid_handle("OCIDefineByPos", "bad statement or error handle");
    DefineHandle* given = nullptr;
    if (!given_handle(defnpp ? *defnpp : nullptr, OCI_HTYPE_DEFINE, stmt, given))
        return invalid_handle("OCIDefineByPos",
                              "*defnpp is neither null nor a define of this statement");
    if (stmt->text.empty()) return fail(err, 24337, "statement handle not prepared");
    if (auto failure = check_define_position(stmt, position)) return fail(err, *failure);
    if (!supported_type(dty, value_sz))
        return fail(err, 3115, "unsupported network datatype or representation");
    if (mode != OCI_DEFAULT) return fail(err, 24300, "bad value for mode");
    DefineHandle* define = slot_for(stmt, stmt->defines, given, position);
    define->valuep = static_cast<char*>(valuep);
    define->value_sz = value_sz;
    define->dty = dty;
    define->indp = static_cast<sb2*>(indp);
    define->rlenp = rlenp;
    define->rcodep = rcodep;
    define->value_skip = define->ind_skip = define->rlen_skip = define->rcode_skip = 0;
    if (defnpp) *defnpp = reinterpret_cast<OCIDefine*>(static_cast<Handle*>(define));
    return OCI_SUCCESS;
}

sword OCIDefineArrayOfStruct(OCIDefine* defnp, OCIError* errhp, ub4 pvskip, ub4 indskip, ub4 rlskip,
                             ub4 rcskip) {
    Lock lock(api_mutex());
    ErrorHandle* err = error_handle(errhp);
    auto* define = find<DefineHandle>(defnp, OCI_HTYPE_DEFINE);
    if (!err || !define)
        return invalid_handle("OCIDefineArrayOfStruct", "bad define or error handle");
    define->value_skip = pvskip;
    define->ind_skip = indskip;
    define->rlen_skip = rlskip;
    define->rcode_skip = rcskip;
    return OCI_SUCCESS;
}

sword OCIStmtExecute(OCISvcCtx* svchp, OCIStmt* stmtp, OCIError* errhp, ub4 iters, ub4 rowoff,
                     const OCISnapshot* /*snap_in*/, OCISnapshot* /*snap_out*/, ub4 /*mode*/) {
    Lock lock(api_mutex());
    ErrorHandle* err = error_handle(errhp);
    auto* svc = find<SvcCtxHandle>(svchp, OCI_HTYPE_SVCCTX);
    auto* stmt = find<StmtHandle>(stmtp, OCI_HTYPE_STMT);
    if (!err || !svc || !stmt)
        return invalid_handle("OCIStmtExecute", "bad service context, statement or error handle");
    return execute(svc, stmt, err, iters, rowoff);
}

sword OCIStmtFetch2(OCIStmt* stmthp, OCIError* errhp, ub4 nrows, ub2 orientation,
                    sb4 /*fetchOffset*/, ub4 /*mode*/) {
    Lock lock(api_mutex());
    ErrorHandle* err = error_handle(errhp);
    auto* stmt = find<StmtHandle>(stmthp, OCI_HTYPE_STMT);
    if (!err || !stmt) return invalid_handle("OCIStmtFetch2", "bad statement or error handle");
    return traced_fetch(stmt, err, nrows, orientation);
}

sword OCIStmtFetch(OCIStmt* stmtp, OCIError* errhp, ub4 nrows, ub2 orientation, ub4 /*mode*/) {
    Lock lock(api_mutex());
    ErrorHandle* err = error_handle(errhp);
    auto* stmt = find<StmtHandle>(stmtp, OCI_HTYPE_STMT);
    if (!err || !stmt) return invalid_handle("OCIStmtFetch", "bad statement or error handle");
    return traced_fetch(stmt, err, nrows, orientation);
}

}  // namespace ocisim
