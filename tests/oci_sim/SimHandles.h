#pragma once

// The stand-in's handle objects and the registry that tells a live handle of the right type from
// a stale, foreign or mistyped pointer, so that a misuse gives OCI_INVALID_HANDLE instead of a
// crash.

#include <sqlite3.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OciApi.h"
#include "SimNls.h"

namespace ocisim {

struct EnvHandle;

struct Handle {
    Handle(ub4 handle_type, EnvHandle* owner);
    virtual ~Handle();
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    const ub4 type;
    EnvHandle* const env;
    std::vector<char> user_memory;  // the xtramem_sz bytes of OCIHandleAlloc
};

struct EnvHandle : Handle {
    explicit EnvHandle(ClientNls settings)
        : Handle(OCI_HTYPE_ENV, this), nls(std::move(settings)) {}
    ~EnvHandle() override;
    std::vector<Handle*> children;  // every handle allocated from this environment
    const ClientNls nls;            // fixed when the environment is created, as in a real client
};

struct ErrorRecord {
    sb4 code;
    std::string text;  // "ORA-NNNNN: message"
};

struct ErrorHandle : Handle {
    explicit ErrorHandle(EnvHandle* owner) : Handle(OCI_HTYPE_ERROR, owner) {}
    std::vector<ErrorRecord> records;
};

// One open database file. Statements keep it alive while they hold compiled SQL; `open` turns
// false when the server handle detaches, after which nothing may use it.
struct Connection {
    Connection(sqlite3* handle, std::string language, std::string file)
        : db(handle), date_language(std::move(language)), path(std::move(file)) {}
    ~Connection() { sqlite3_close(db); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    sqlite3* db;
    bool open = true;
    const std::string date_language;  // the session's NLS_DATE_LANGUAGE, from the client's NLS_LANG
    const std::string path;           // the database file
};

struct ServerHandle : Handle {
    explicit ServerHandle(EnvHandle* owner) : Handle(OCI_HTYPE_SERVER, owner) {}
    ~ServerHandle() override;
    std::shared_ptr<Connection> connection;  // set while attached
};

struct SessionHandle : Handle {
    explicit SessionHandle(EnvHandle* owner) : Handle(OCI_HTYPE_SESSION, owner) {}
    std::optional<std::string> username;
    std::optional<std::string> password;
    ServerHandle* server = nullptr;  // set while the session is begun
};

struct SvcCtxHandle : Handle {
    explicit SvcCtxHandle(EnvHandle* owner) : Handle(OCI_HTYPE_SVCCTX, owner) {}
    ServerHandle* server = nullptr;
    SessionHandle* session = nullptr;
    ub4 call_timeout_ms = 0;  // OCI_ATTR_CALL_TIMEOUT; 0: no limit
};

struct StmtHandle;

struct BindHandle : Handle {
    BindHandle(EnvHandle* owner, StmtHandle* statement)
        : Handle(OCI_HTYPE_BIND, owner), stmt(statement) {}
    StmtHandle* const stmt;
    ub4 position = 0;
    const char* valuep = nullptr;
    sb4 value_sz = 0;
    ub2 dty = 0;
    const sb2* indp = nullptr;
    const ub2* alenp = nullptr;
};

struct DefineHandle : Handle {
    DefineHandle(EnvHandle* owner, StmtHandle* statement)
        : Handle(OCI_HTYPE_DEFINE, owner), stmt(statement) {}
    StmtHandle* const stmt;
    ub4 position = 0;
    char* valuep = nullptr;
    sb4 value_sz = 0;
    ub2 dty = 0;
    sb2* indp = nullptr;
    ub2* rlenp = nullptr;
    ub2* rcodep = nullptr;
    // Element strides; 0 means the natural one (value_sz, sizeof(sb2), sizeof(ub2)).
    ub4 value_skip = 0, ind_skip = 0, rlen_skip = 0, rcode_skip = 0;
};

struct StmtHandle : Handle {
    explicit StmtHandle(EnvHandle* owner) : Handle(OCI_HTYPE_STMT, owner) {}
    ~StmtHandle() override;
    void forget_compiled();
    void drop_binds_and_defines();

    bool from_prepare2 = false;
    std::string text;         // as prepared; empty until prepared
    std::string sqlite_text;  // placeholders rewritten to ?N
    int placeholders = 0;
    bool has_semicolon = false;
    ub2 stmt_type = 0;

    std::shared_ptr<Connection> connection;  // the one `compiled` belongs to
    sqlite3_stmt* compiled = nullptr;
    bool executed = false;
    bool is_query = false;
    bool pending_row = false;   // a row stepped to but not yet handed out
    bool at_end = false;        // no row left
    bool fetch_closed = false;  // OCI_NO_DATA given or cursor cancelled
    ub4 rows_fetched = 0;
    ub4 row_count = 0;
    // The call timeout of the service context that executed it, taken at execute. (A real
    // client reads it at each round trip; the program sets it once, before the logon.)
    ub4 call_timeout_ms = 0;
    std::map<ub4, BindHandle*> binds;
    std::map<ub4, DefineHandle*> defines;
};

// Serialises every entry point; the registry and the handles are shared state.
std::mutex& api_mutex();
using Lock = std::lock_guard<std::mutex>;

// The live handle behind `p` if it is one of type `type`, else nullptr.
Handle* find_handle(const void* p, ub4 type);
template <class T>
T* find(const void* p, ub4 type) {
    return static_cast<T*>(find_handle(p, type));
}
size_t live_handle_count();

// A call's error handle, or nullptr. Its records stay until a later call fails or warns, as a
// client may read them after calls that succeed in between (OCIAttrGet of the rows fetched).
inline ErrorHandle* error_handle(OCIError* errhp) {
    return find<ErrorHandle>(errhp, OCI_HTYPE_ERROR);
}

// Ends every session begun on `server` (its detach ends them as the server would).
void end_sessions_on(const ServerHandle* server);

// Frees a handle and everything below it (an environment's handles, a statement's binds and
// defines), and clears the references other handles hold to it.
void free_handle(Handle* h);

// The record "ORA-<code, five digits>: <message>".
ErrorRecord ora_record(int code, std::string_view message);

// Records "ORA-<code>: <message>" as the only record of `err` and returns OCI_ERROR.
sword fail(ErrorHandle* err, int code, std::string_view message);
// As above with a record that already holds its "ORA-NNNNN: " prefix.
sword fail(ErrorHandle* err, const ErrorRecord& record);
// Reports a bad handle argument on standard error (OCI keeps no record for it).
sword invalid_handle(const char* function, const char* why);

}  // namespace ocisim
