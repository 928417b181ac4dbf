// Environment, handles, attributes, server attach and user sessions.

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "SimHandles.h"
#include "SimSql.h"
#include "SimTrace.h"

namespace ocisim {

namespace {

sword null_argument(ErrorHandle* err, int position) {
    return fail(err, 21560,
                "argument " + std::to_string(position) + " is null, invalid, or out of range");
}

Handle* new_handle(EnvHandle* env, ub4 type) {
    switch (type) {
        case OCI_HTYPE_ERROR:
            return new ErrorHandle(env);
        case OCI_HTYPE_SVCCTX:
            return new SvcCtxHandle(env);
        case OCI_HTYPE_STMT:
            return new StmtHandle(env);
        case OCI_HTYPE_SERVER:
            return new ServerHandle(env);
        case OCI_HTYPE_SESSION:
            return new SessionHandle(env);
        default:
            return nullptr;
    }
}

void give_user_memory(Handle* h, size_t size, void** usrmempp) {
    if (size == 0) return;
    h->user_memory.resize(size);
    if (usrmempp) *usrmempp = h->user_memory.data();
}

template <class T>
void put(void* attributep, ub4* sizep, T value) {
    std::memcpy(attributep, &value, sizeof value);
    if (sizep) *sizep = sizeof value;
}

// The client release the stand-in plays: PELICOTE_SIM_ORACLE_RELEASE (its major number, read at
// each call), 19 when unset. Releases before 18 do not know OCI_ATTR_CALL_TIMEOUT.
int client_release() {
    const char* release = std::getenv("PELICOTE_SIM_ORACLE_RELEASE");
    return release && *release ? std::atoi(release) : 19;
}

bool knows_call_timeout() {
    return client_release() >= 18;
}

sword set_svcctx_attr(SvcCtxHandle* svc, void* value, ub4 attr, ErrorHandle* err) {
    if (attr == OCI_ATTR_CALL_TIMEOUT && knows_call_timeout()) {
        if (!value) return null_argument(err, 3);
        std::memcpy(&svc->call_timeout_ms, value, sizeof svc->call_timeout_ms);
        trace("call_timeout " + std::to_string(svc->call_timeout_ms));
        return OCI_SUCCESS;
    }
    if (attr == OCI_ATTR_SERVER) {
        svc->server = find<ServerHandle>(value, OCI_HTYPE_SERVER);
        if (!svc->server)
            return invalid_handle("OCIAttrSet", "OCI_ATTR_SERVER needs a server handle");
        return OCI_SUCCESS;
    }
    if (attr == OCI_ATTR_SESSION) {
        svc->session = find<SessionHandle>(value, OCI_HTYPE_SESSION);
        if (!svc->session)
            return invalid_handle("OCIAttrSet", "OCI_ATTR_SESSION needs a session handle");
        return OCI_SUCCESS;
    }
    return fail(err, 24315, "illegal attribute type");
}

sword set_session_attr(SessionHandle* session, const void* value, ub4 size, ub4 attr,
                       ErrorHandle* err) {
    if (attr != OCI_ATTR_USERNAME && attr != OCI_ATTR_PASSWORD)
        return fail(err, 24315, "illegal attribute type");
    if (!value && size) return null_argument(err, 3);
    std::string text = value ? std::string(static_cast<const char*>(value), size) : std::string();
    (attr == OCI_ATTR_USERNAME ? session->username : session->password) = text;
    return OCI_SUCCESS;
}

sword get_stmt_attr(const StmtHandle* stmt, void* out, ub4* sizep, ub4 attr, ErrorHandle* err) {
    switch (attr) {
        case OCI_ATTR_ROW_COUNT:
            put<ub4>(out, sizep, stmt->row_count);
            return OCI_SUCCESS;
        case OCI_ATTR_ROWS_FETCHED:
            put<ub4>(out, sizep, stmt->rows_fetched);
            return OCI_SUCCESS;
        case OCI_ATTR_STMT_TYPE:
            put<ub2>(out, sizep, stmt->stmt_type);
            return OCI_SUCCESS;
        case OCI_ATTR_PARAM_COUNT: {
            bool known = stmt->executed && stmt->is_query;
            put<ub4>(out, sizep, known ? sqlite3_column_count(stmt->compiled) : 0);
            return OCI_SUCCESS;
        }
        default:
            return fail(err, 24315, "illegal attribute type");
    }
}

sword get_attr(const Handle* target, void* out, ub4* sizep, ub4 attr, ErrorHandle* err) {
    if (target->type == OCI_HTYPE_STMT)
        return get_stmt_attr(static_cast<const StmtHandle*>(target), out, sizep, attr, err);
    if (target->type == OCI_HTYPE_SVCCTX && attr == OCI_ATTR_CALL_TIMEOUT && knows_call_timeout()) {
        put<ub4>(out, sizep, static_cast<const SvcCtxHandle*>(target)->call_timeout_ms);
        return OCI_SUCCESS;
    }
    if (target->type == OCI_HTYPE_SVCCTX && (attr == OCI_ATTR_SERVER || attr == OCI_ATTR_SESSION)) {
        auto* svc = static_cast<const SvcCtxHandle*>(target);
        Handle* value = attr == OCI_ATTR_SERVER ? static_cast<Handle*>(svc->server) : svc->session;
        put<void*>(out, sizep, value);
        return OCI_SUCCESS;
    }
    if (target->type == OCI_HTYPE_SESSION && attr == OCI_ATTR_USERNAME) {
        const auto& name = static_cast<const SessionHandle*>(target)->username;
        put<const OraText*>(out, nullptr,
                            reinterpret_cast<const OraText*>(name ? name->c_str() : ""));
        if (sizep) *sizep = name ? static_cast<ub4>(name->size()) : 0;
        return OCI_SUCCESS;
    }
    return fail(err, 24315, "illegal attribute type");
}

// The database file a connect identifier names, or "" (with a note why) when there is none.
std::string database_file(const std::string& identifier) {
    const char* dir = std::getenv("PELICOTE_SIM_ORACLE_DIR");
    if (!dir || !*dir) {
        std::fprintf(stderr, "oci_sim: PELICOTE_SIM_ORACLE_DIR is not set\n");
        return {};
    }
    std::string path =
        std::string(dir) + "/" + identifier.substr(identifier.rfind('/') + 1) + ".db";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "oci_sim: no database file %s\n", path.c_str());
        return {};
    }
    return path;
}

// The session's NLS settings come from the client's environment, as a real client sends them.
std::shared_ptr<Connection> open_database(const std::string& path, const ClientNls& nls) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    auto connection = std::make_shared<Connection>(db, nls.language, path);
    if (rc != SQLITE_OK || !register_oracle_functions(db, *connection)) {
        std::fprintf(stderr, "oci_sim: cannot open %s: %s\n", path.c_str(), sqlite3_errmsg(db));
        return nullptr;
    }
    sqlite3_busy_timeout(db, 5000);
    return connection;
}

const char* mode_name(ub4 mode) {
    if (mode & OCI_SYSDBA) return "SYSDBA";
    if (mode & OCI_SYSOPER) return "SYSOPER";
    return "DEFAULT";
}

// Checks the session's credentials against SIM_USERS; the failure's record, or nothing.
std::optional<ErrorRecord> check_logon(sqlite3* db, const SessionHandle& session, ub4 mode) {
    if (!session.username || session.username->empty())
        return ora_record(1017, "invalid username/password; logon denied");
    if (!session.password || session.password->empty())
        return ora_record(1005, "null password given; logon denied");
    sqlite3_stmt* query = nullptr;
    const char* sql =
        "SELECT COUNT(*), MAX(SYSDBA) FROM SIM_USERS WHERE UPPER(USERNAME) = UPPER(?1) AND "
        "PASSWORD = ?2";
    if (sqlite3_prepare_v2(db, sql, -1, &query, nullptr) != SQLITE_OK) return sqlite_error(db);
    sqlite3_bind_text(query, 1, session.username->c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(query, 2, session.password->c_str(), -1, SQLITE_TRANSIENT);
    bool stepped = sqlite3_step(query) == SQLITE_ROW;
    long long matches = stepped ? sqlite3_column_int64(query, 0) : 0;
    bool sysdba = stepped && sqlite3_column_int64(query, 1) == 1;
    sqlite3_finalize(query);
    if (matches == 0) return ora_record(1017, "invalid username/password; logon denied");
    if (((mode & OCI_SYSDBA) && !sysdba) || (mode & OCI_SYSOPER))
        return ora_record(1031, "insufficient privileges");
    return std::nullopt;
}

// Both ways of creating an environment. Settings the client does not know fail as a real client
// fails then: OCI_ERROR, no handle, and so no message to read.
sword create_environment(const char* function, OCIEnv** envhpp, size_t xtramemsz, void** usrmempp,
                         ub2 charset, ub2 ncharset) {
    Lock lock(api_mutex());
    if (!envhpp) return invalid_handle(function, "envhpp is null");
    *envhpp = nullptr;
    auto nls = client_nls(charset, ncharset);
    if (!nls) return OCI_ERROR;
    auto* env = new EnvHandle(*nls);
    give_user_memory(env, xtramemsz, usrmempp);
    *envhpp = reinterpret_cast<OCIEnv*>(static_cast<Handle*>(env));
    return OCI_SUCCESS;
}

}  // namespace

sword OCIEnvCreate(OCIEnv** envhpp, ub4 /*mode*/, const void* /*ctxp*/,
                   void* (* /*malocfp*/)(void*, size_t),
                   void* (* /*ralocfp*/)(void*, void*, size_t), void (* /*mfreefp*/)(void*, void*),
                   size_t xtramemsz, void** usrmempp) {
    return create_environment("OCIEnvCreate", envhpp, xtramemsz, usrmempp, 0, 0);
}

sword OCIEnvNlsCreate(OCIEnv** envhpp, ub4 /*mode*/, void* /*ctxp*/,
                      void* (* /*malocfp*/)(void*, size_t),
                      void* (* /*ralocfp*/)(void*, void*, size_t),
                      void (* /*mfreefp*/)(void*, void*), size_t xtramemsz, void** usrmempp,
                      ub2 charset, ub2 ncharset) {
    return create_environment("OCIEnvNlsCreate", envhpp, xtramemsz, usrmempp, charset, ncharset);
}

sword OCIHandleAlloc(const void* parenth, void** hndlpp, ub4 type, size_t xtramem_sz,
                     void** usrmempp) {
    Lock lock(api_mutex());
    auto* env = find<EnvHandle>(parenth, OCI_HTYPE_ENV);
    if (!env) return invalid_handle("OCIHandleAlloc", "the parent is not an environment handle");
    if (!hndlpp) return invalid_handle("OCIHandleAlloc", "hndlpp is null");
    Handle* h = new_handle(env, type);
    if (!h) return invalid_handle("OCIHandleAlloc", "this handle type cannot be allocated");
    give_user_memory(h, xtramem_sz, usrmempp);
    *hndlpp = h;
    return OCI_SUCCESS;
}

sword OCIHandleFree(void* hndlp, ub4 type) {
    Lock lock(api_mutex());
    Handle* h = find_handle(hndlp, type);
    if (!h) return invalid_handle("OCIHandleFree", "not a live handle of the type given");
    if (type == OCI_HTYPE_STMT && static_cast<StmtHandle*>(h)->from_prepare2)
        return invalid_handle("OCIHandleFree",
                              "a statement from OCIStmtPrepare2 is released "
                              "with OCIStmtRelease");
    free_handle(h);
    return OCI_SUCCESS;
}

sword OCIAttrSet(void* trgthndlp, ub4 trghndltyp, void* attributep, ub4 size, ub4 attrtype,
                 OCIError* errhp) {
    Lock lock(api_mutex());
    ErrorHandle* err = error_handle(errhp);
    Handle* target = find_handle(trgthndlp, trghndltyp);
    if (!err || !target) return invalid_handle("OCIAttrSet", "bad target or error handle");
    switch (trghndltyp) {
        case OCI_HTYPE_SVCCTX:
            return set_svcctx_attr(static_cast<SvcCtxHandle*>(target), attributep, attrtype, err);
        case OCI_HTYPE_SESSION:
            return set_session_attr(static_cast<SessionHandle*>(target), attributep, size, attrtype,
                                    err);
        case OCI_HTYPE_STMT:
            // Prefetching changes nothing the client can see here.
            if (attrtype == OCI_ATTR_PREFETCH_ROWS || attrtype == OCI_ATTR_PREFETCH_MEMORY)
                return OCI_SUCCESS;
            return fail(err, 24315, "illegal attribute type");
        default:
            return fail(err, 24315, "illegal attribute type");
    }
}

sword OCIAttrGet(const void* trgthndlp, ub4 trghndltyp, void* attributep, ub4* sizep, ub4 attrtype,
                 OCIError* errhp) {
    Lock lock(api_mutex());
    ErrorHandle* err = error_handle(errhp);
    Handle* target = find_handle(trgthndlp, trghndltyp);
    if (!err || !target) return invalid_handle("OCIAttrGet", "bad target or error handle");
    if (!attributep) return null_argument(err, 3);
    return get_attr(target, attributep, sizep, attrtype, err);
}

sword OCIServerAttach(OCIServer* srvhp, OCIError* errhp, const OraText* dblink, sb4 dblink_len,
                      ub4 mode) {
    Lock lock(api_mutex());
    ErrorHandle* err = error_handle(errhp);
    auto* server = find<ServerHandle>(srvhp, OCI_HTYPE_SERVER);
    if (!err || !server) return invalid_handle("OCIServerAttach", "bad server or error handle");
    if (dblink_len < 0 || (!dblink && dblink_len)) return null_argument(err, 3);
    std::string identifier;
    if (dblink)
        identifier.assign(reinterpret_cast<const char*>(dblink), static_cast<size_t>(dblink_len));
    // A connect identifier never holds "@": the caller passed credentials along; keep them out
    // of the trace.
    if (identifier.find('@') != std::string::npos)
        return fail(err, 12154, "TNS:could not resolve the connect identifier specified");
    trace("attach " + identifier);
    if (mode != OCI_DEFAULT) return fail(err, 24300, "bad value for mode");
    if (server->connection) return fail(err, 24309, "already connected to a server");
    std::string path = database_file(identifier);
    server->connection = path.empty() ? nullptr : open_database(path, server->env->nls);
    if (!server->connection)
        return fail(err, 12514,
                    "TNS:listener does not currently know of service requested in "
                    "connect descriptor");
    return OCI_SUCCESS;
}

namespace {

// For tests that act while a connection closes: while the database folder holds "hold_detach",
// detaching from a database whose file's path contains that file's text first creates
// "detach_held" there, then waits for "release_detach" (a minute at the most).
void hold_detach_if_asked(const std::string& database) {
    namespace fs = std::filesystem;
    const char* dir = std::getenv("PELICOTE_SIM_ORACLE_DIR");
    if (!dir || !fs::exists(fs::path(dir) / "hold_detach")) return;
    std::ostringstream wanted;
    wanted << std::ifstream(fs::path(dir) / "hold_detach").rdbuf();
    if (database.find(wanted.str()) == std::string::npos) return;
    std::ofstream(fs::path(dir) / "detach_held").put('\n');
    for (int waited = 0; waited < 60'000 && !fs::exists(fs::path(dir) / "release_detach"); ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

sword OCIServerDetach(OCIServer* srvhp, OCIError* errhp, ub4 /*mode*/) {
    Lock lock(api_mutex());
    ErrorHandle* err = error_handle(errhp);
    auto* server = find<ServerHandle>(srvhp, OCI_HTYPE_SERVER);
    if (!err || !server) return invalid_handle("OCIServerDetach", "bad server or error handle");
    if (!server->connection) return fail(err, 3114, "not connected to ORACLE");
    hold_detach_if_asked(server->connection->path);
    server->connection->open = false;
    server->connection.reset();
    end_sessions_on(server);
    trace("close");
    return OCI_SUCCESS;
}

sword OCISessionBegin(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp, ub4 credt, ub4 mode) {
    Lock lock(api_mutex());
    ErrorHandle* err = error_handle(errhp);
    auto* svc = find<SvcCtxHandle>(svchp, OCI_HTYPE_SVCCTX);
    auto* session = find<SessionHandle>(usrhp, OCI_HTYPE_SESSION);
    if (!err || !svc || !session)
        return invalid_handle("OCISessionBegin", "bad service context, session or error handle");
    trace("logon " + session->username.value_or("") + " " + mode_name(mode));
    if (mode & ~(OCI_SYSDBA | OCI_SYSOPER | OCI_STMT_CACHE))
        return fail(err, 24300, "bad value for mode");
    if (credt != OCI_CRED_RDBMS) return fail(err, 1017, "invalid username/password; logon denied");
    if (!svc->server || !svc->server->connection) return fail(err, 3114, "not connected to ORACLE");
    if (session->server) return fail(err, 24313, "user already authenticated");
    if (auto failure = check_logon(svc->server->connection->db, *session, mode))
        return fail(err, *failure);
    session->server = svc->server;
    if (!svc->session) svc->session = session;
    return OCI_SUCCESS;
}

sword OCISessionEnd(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp, ub4 /*mode*/) {
    Lock lock(api_mutex());
    ErrorHandle* err = error_handle(errhp);
    auto* svc = find<SvcCtxHandle>(svchp, OCI_HTYPE_SVCCTX);
    auto* session = usrhp ? find<SessionHandle>(usrhp, OCI_HTYPE_SESSION)
                    : svc ? svc->session
                          : nullptr;
    if (!err || !svc || (usrhp && !session))
        return invalid_handle("OCISessionEnd", "bad service context, session or error handle");
    if (!session || !session->server) return fail(err, 1012, "not logged on");
    session->server = nullptr;
    return OCI_SUCCESS;
}

sword OCIErrorGet(void* hndlp, ub4 recordno, OraText* /*sqlstate*/, sb4* errcodep, OraText* bufp,
                  ub4 bufsiz, ub4 type) {
    Lock lock(api_mutex());
    if (type == OCI_HTYPE_ENV) {
        // Environment handles carry no records here: every failure goes to an error handle.
        if (!find_handle(hndlp, OCI_HTYPE_ENV)) return invalid_handle("OCIErrorGet", "bad handle");
        return OCI_NO_DATA;
    }
    auto* err = find<ErrorHandle>(hndlp, type);
    if (!err) return invalid_handle("OCIErrorGet", "not an error handle");
    if (recordno < 1 || recordno > err->records.size()) return OCI_NO_DATA;
    const ErrorRecord& record = err->records[recordno - 1];
    if (errcodep) *errcodep = record.code;
    if (bufp && bufsiz > 0) {
        std::string text = with_help_line(record.code, record.text);
        size_t n = std::min<size_t>(text.size(), bufsiz - 1);
        std::memcpy(bufp, text.data(), n);
        bufp[n] = '\0';
    }
    return OCI_SUCCESS;
}

int oci_sim_live_handles(void) {
    Lock lock(api_mutex());
    return static_cast<int>(live_handle_count());
}

}  // namespace ocisim
