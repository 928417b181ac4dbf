#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "OciApi.h"

namespace pelicote::oci {

// The longest any one round trip to a database may take before the client gives the call up: a
// database that never answers must not hold the run, and with it the instance's lock, for
// ever. Generous, since one array of rows of a large catalog can take minutes to come.
inline constexpr std::chrono::seconds CALL_TIMEOUT{1800};

// Throws an Error "<Oracle's ORA- text> (while <action>)" unless `status` is OCI_SUCCESS or
// OCI_SUCCESS_WITH_INFO. The text is read from `diagnostics`, a handle of `handle_type`
// (OCI_HTYPE_ERROR, or OCI_HTYPE_ENV before an error handle exists); a text of several lines
// (a "Help: ..." line, "Process ID" lines) has them joined with "; ".
void check(const Functions& api, sword status, void* diagnostics, ub4 handle_type,
           std::string_view action);

// The parts of a connection string "user/password@identifier": the identifier is the text
// after the last "@", the user the text before the first "/" ahead of it, the password the
// text between them. Without an "@" the identifier is empty; without a "/" the password is.
struct ConnectTarget {
    std::string user;
    std::string password;
    std::string identifier;
};
ConnectTarget split_connect_string(std::string_view connect_string);

// The password as it goes to OCI: one written in double quotes (user/"p@ss"@db, as SQL*Plus and
// RMAN take it, so that it may hold "@" or "/") without those quotes; any other as it is.
std::string password_for_logon(std::string_view password);

// Owns one OCI handle and frees it with OCIHandleFree when discarded. Move-only.
class OwnedHandle {
  public:
    OwnedHandle() = default;
    OwnedHandle(const Functions* api, void* handle, ub4 type)
        : api_(api), handle_(handle), type_(type) {}
    OwnedHandle(OwnedHandle&& other) noexcept;
    OwnedHandle& operator=(OwnedHandle&& other) noexcept;
    ~OwnedHandle() { reset(); }

    template <class T>
    T* as() const {
        return static_cast<T*>(handle_);
    }
    void reset();

  private:
    const Functions* api_ = nullptr;
    void* handle_ = nullptr;
    ub4 type_ = 0;
};

// One logged-on session on one server, with its own environment. Discarding an open session
// closes it without reporting failures.
class Session {
  public:
    // Creates its environment with AL32UTF8 as the client's character sets (whatever NLS_LANG
    // says), attaches to `target.identifier` and logs on with the password of
    // password_for_logon, in SYSDBA mode when `sysdba`. Fails with an Error carrying Oracle's
    // text (never the password); whatever was opened is closed again. A failure to create the
    // environment names NLS_LANG and ORACLE_HOME, its usual causes.
    Session(const Functions& api, const ConnectTarget& target, bool sysdba);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Ends the session, detaches from the server and frees every handle, even when a step
    // fails; the first failure is then thrown. Closing a closed session does nothing.
    void close();

    const Functions& api() const { return *api_; }
    OCISvcCtx* service() const { return service_.as<OCISvcCtx>(); }
    OCIError* error() const { return error_.as<OCIError>(); }

    // check() for a call made with this session's error handle. A call that the client gave up
    // at the call timeout fails with a message that says so and names the limit.
    void verify(sword status, std::string_view action) const;

    // Whether the client took the call timeout (a client older than 18c does not).
    bool calls_limited() const { return calls_limited_; }

  private:
    void open(const ConnectTarget& target, bool sysdba);
    void create_environment();
    void attach(const std::string& identifier);
    void log_on(const ConnectTarget& target, bool sysdba);
    void limit_calls();
    OwnedHandle allocate(ub4 type);
    void set_text_attribute(const std::string& value, ub4 attribute, std::string_view action);

    const Functions* api_;
    OwnedHandle env_;
    OwnedHandle error_;
    OwnedHandle server_;
    OwnedHandle service_;
    OwnedHandle session_;
    bool attached_ = false;
    bool logged_on_ = false;
    bool calls_limited_ = false;
};

// One prepared statement on a session, released when discarded. Its rows are read in arrays of
// FETCH_ROWS per round trip, as UTF-8 text of the first select-list column.
class Statement {
  public:
    static constexpr ub4 FETCH_ROWS = 500;

    Statement(Session& session, const std::string& sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Binds `value` as text to placeholder :`position` (from 1); kept until the statement goes.
    void bind_text(ub4 position, std::string value);

    // Executes the query; its rows are then read with next_rows.
    void execute();

    // The next array of rows of the first column, each a text of at most `max_characters`
    // characters, for which 4 bytes each are set aside (a NULL gives an empty text; a longer
    // value fails rather than being cut). Empty once the rows are exhausted. The first call
    // fixes the limit. The views point into the statement's fetch buffer: they hold until the
    // next call, so a caller that keeps a row copies it (no allocation per row here).
    std::span<const std::string_view> next_rows(std::size_t max_characters);

  private:
    void define_column(std::size_t max_characters);
    ub4 rows_fetched();
    void take_rows(ub4 count);

    Session& session_;
    std::string subject_;  // "the query on RC_BACKUP_PIECE", for messages
    OCIStmt* statement_ = nullptr;
    std::deque<std::string> bound_values_;
    std::size_t max_characters_ = 0;
    std::size_t width_ = 0;  // bytes per fetched value, the terminating NUL included
    // Not zero-filled: a page of it costs memory only once a fetch writes to it, so the buffer
    // of a one-row query that allows 4000 characters (8 MB) costs a page or two.
    std::unique_ptr<char[]> buffer_;
    std::vector<sb2> indicators_;
    std::vector<ub2> lengths_;
    std::vector<ub2> codes_;
    std::vector<std::string_view> rows_;
    bool exhausted_ = false;
};

}  // namespace pelicote::oci
