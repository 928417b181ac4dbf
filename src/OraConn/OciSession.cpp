#include "OciSession.h"

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "util/Error.h"
#include "util/Log.h"
#include "util/System.h"

namespace pelicote::oci {

namespace {

// The first diagnostic record of a handle: Oracle's error code and message.
struct Diagnostic {
    sb4 code = 0;
    std::string text;
};

// The first diagnostic record of `handle`, its lines joined with "; " (a recent client adds a
// "Help: ..." line, some errors "Process ID" lines); nothing when there is none.
std::optional<Diagnostic> diagnostic(const Functions& api, void* handle, ub4 handle_type) {
    OraText buffer[3072] = {};
    sb4 code = 0;
    if (!handle || api.OCIErrorGet(handle, 1, nullptr, &code, buffer, sizeof buffer, handle_type) !=
                       OCI_SUCCESS)
        return std::nullopt;
    std::string text = log::one_line(reinterpret_cast<const char*>(buffer));
    if (text.empty()) return std::nullopt;
    return Diagnostic{code, std::move(text)};
}

std::optional<std::string> oracle_text(const Functions& api, void* handle, ub4 handle_type) {
    auto record = diagnostic(api, handle, handle_type);
    if (!record) return std::nullopt;
    return std::move(record->text);
}

// Oracle's codes for a call that the client gave up at its call timeout. ORA-03156 is the one
// the OCI guide names; 18c clients gave ORA-03136 instead, and the guide says that an ORA-12161
// while a large answer is read under a call timeout means the same.
bool timed_out(sb4 code) {
    return code == 3156 || code == 3136 || code == 12161;
}

// Said once per process: every later connection would say the same.
void warn_no_call_timeout(const std::string& refusal) {
    static bool warned = false;
    if (std::exchange(warned, true)) return;
    log::Logger("OraConn").warning(fmt::format(
        "The Oracle client library does not take a call timeout (OCI_ATTR_CALL_TIMEOUT, from "
        "Oracle Client 18c on): {0}. A database call that is never answered waits as long as "
        "the client lets it; SQLNET.RECV_TIMEOUT in sqlnet.ora bounds that",
        refusal));
}

// "the query on RC_BACKUP_PIECE": the first name after FROM in `sql`, for messages about it.
std::string query_subject(std::string_view sql) {
    const std::size_t from = sql.find(" FROM ");
    if (from == std::string_view::npos) return "a statement";
    std::string_view rest = sql.substr(from + 6);
    return fmt::format("the query on {0}", rest.substr(0, rest.find(' ')));
}

std::string diagnostic_text(const Functions& api, void* handle, ub4 handle_type, sword status) {
    if (status == OCI_INVALID_HANDLE) return "OCI reported an invalid handle";
    return oracle_text(api, handle, handle_type)
        .value_or(fmt::format("OCI call failed with status {0}", status));
}

std::string variable_shown(const char* name) {
    const auto value = sys::environment_variable(name);
    return value ? fmt::format("{0} is '{1}'", name, *value) : fmt::format("{0} is not set", name);
}

// Whether `bytes` holds more than `limit` UTF-8 characters (continuation bytes not counted).
bool more_characters_than(std::string_view bytes, std::size_t limit) {
    std::size_t characters = 0;
    for (char c : bytes)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++characters > limit) return true;
    return false;
}

}  // namespace

void check(const Functions& api, sword status, void* diagnostics, ub4 handle_type,
           std::string_view action) {
    if (status == OCI_SUCCESS || status == OCI_SUCCESS_WITH_INFO) return;
    throw Error(fmt::format("{0} (while {1})",
                            diagnostic_text(api, diagnostics, handle_type, status), action));
}

std::string password_for_logon(std::string_view password) {
    if (password.size() >= 2 && password.front() == '"' && password.back() == '"')
        password = password.substr(1, password.size() - 2);
    return std::string(password);
}

ConnectTarget split_connect_string(std::string_view connect_string) {
    ConnectTarget target;
    std::string_view credentials = connect_string;
    auto at = connect_string.rfind('@');
    if (at != std::string_view::npos) {
        target.identifier = connect_string.substr(at + 1);
        credentials = connect_string.substr(0, at);
    }
    auto slash = credentials.find('/');
    target.user = credentials.substr(0, slash);
    if (slash != std::string_view::npos) target.password = credentials.substr(slash + 1);
    return target;
}

OwnedHandle::OwnedHandle(OwnedHandle&& other) noexcept
    : api_(other.api_), handle_(std::exchange(other.handle_, nullptr)), type_(other.type_) {}

OwnedHandle& OwnedHandle::operator=(OwnedHandle&& other) noexcept {
    if (this != &other) {
        reset();
        api_ = other.api_;
        handle_ = std::exchange(other.handle_, nullptr);
        type_ = other.type_;
    }
    return *this;
}

void OwnedHandle::reset() {
    if (handle_) api_->OCIHandleFree(handle_, type_);
    handle_ = nullptr;
}

Session::Session(const Functions& api, const ConnectTarget& target, bool sysdba) : api_(&api) {
    try {
        open(target, sysdba);
    } catch (...) {
        try {
            close();
        } catch (...) {
            // The failure to open is the one worth reporting.
        }
        throw;
    }
}

Session::~Session() {
    try {
        close();
    } catch (...) {
        // A discarded connection closes silently.
    }
}

void Session::open(const ConnectTarget& target, bool sysdba) {
    create_environment();
    error_ = allocate(OCI_HTYPE_ERROR);
    server_ = allocate(OCI_HTYPE_SERVER);
    service_ = allocate(OCI_HTYPE_SVCCTX);
    session_ = allocate(OCI_HTYPE_SESSION);
    attach(target.identifier);
    log_on(target, sysdba);
}

void Session::create_environment() {
    OCIEnv* env = nullptr;
    // AL32UTF8 for CHAR and NCHAR data: with the character set of NLS_LANG (US7ASCII when it is
    // not set) a handle's non-ASCII characters would arrive as "?" and match nothing.
    sword status = api_->OCIEnvNlsCreate(&env, OCI_DEFAULT, nullptr, nullptr, nullptr, nullptr, 0,
                                         nullptr, AL32UTF8_ID, AL32UTF8_ID);
    if (env) env_ = OwnedHandle(api_, env, OCI_HTYPE_ENV);
    if ((status == OCI_SUCCESS || status == OCI_SUCCESS_WITH_INFO) && env) return;
    // The client usually fails here without a message of its own.
    auto text = oracle_text(*api_, env, OCI_HTYPE_ENV);
    throw Error(fmt::format(
        "Could not create the Oracle client environment (OCIEnvNlsCreate returned status "
        "{0}{1}). The usual causes: NLS_LANG names a language, territory or character set that "
        "the client does not know ({2}), or ORACLE_HOME is not the home of the client library "
        "loaded ({3})",
        status, text ? ": " + *text : std::string(), variable_shown("NLS_LANG"),
        variable_shown("ORACLE_HOME")));
}

void Session::attach(const std::string& identifier) {
    verify(api_->OCIServerAttach(server_.as<OCIServer>(), error(),
                                 reinterpret_cast<const OraText*>(identifier.data()),
                                 static_cast<sb4>(identifier.size()), OCI_DEFAULT),
           fmt::format("attaching to {0}", identifier));
    attached_ = true;
    verify(api_->OCIAttrSet(service(), OCI_HTYPE_SVCCTX, server_.as<void>(), 0, OCI_ATTR_SERVER,
                            error()),
           "setting the server of the service context");
    limit_calls();
}

// Before the logon, so that the logon's round trips have the limit too.
void Session::limit_calls() {
    ub4 limit = static_cast<ub4>(std::chrono::milliseconds(CALL_TIMEOUT).count());
    const sword status =
        api_->OCIAttrSet(service(), OCI_HTYPE_SVCCTX, &limit, 0, OCI_ATTR_CALL_TIMEOUT, error());
    if (status == OCI_SUCCESS) {
        calls_limited_ = true;
        return;
    }
    // ORA-24315, illegal attribute type: a client older than 18c. The run goes on as before.
    auto record = diagnostic(*api_, error(), OCI_HTYPE_ERROR);
    if (status == OCI_ERROR && record && record->code == 24315)
        return warn_no_call_timeout(record->text);
    verify(status, "setting the call timeout");
}

void Session::log_on(const ConnectTarget& target, bool sysdba) {
    set_text_attribute(target.user, OCI_ATTR_USERNAME, "setting the user");
    set_text_attribute(password_for_logon(target.password), OCI_ATTR_PASSWORD,
                       "setting the password");
    verify(api_->OCISessionBegin(service(), error(), session_.as<OCISession>(), OCI_CRED_RDBMS,
                                 sysdba ? OCI_SYSDBA : OCI_DEFAULT),
           fmt::format("logging on to {0} as {1}", target.identifier, target.user));
    logged_on_ = true;
    verify(api_->OCIAttrSet(service(), OCI_HTYPE_SVCCTX, session_.as<void>(), 0, OCI_ATTR_SESSION,
                            error()),
           "setting the session of the service context");
}

OwnedHandle Session::allocate(ub4 type) {
    void* handle = nullptr;
    if (api_->OCIHandleAlloc(env_.as<void>(), &handle, type, 0, nullptr) != OCI_SUCCESS || !handle)
        throw Error(fmt::format("Could not allocate an OCI handle of type {0}", type));
    return OwnedHandle(api_, handle, type);
}

void Session::set_text_attribute(const std::string& value, ub4 attribute, std::string_view action) {
    // OCIAttrSet takes a non-const pointer but only reads a text attribute.
    void* text = const_cast<char*>(value.data());
    verify(api_->OCIAttrSet(session_.as<void>(), OCI_HTYPE_SESSION, text,
                            static_cast<ub4>(value.size()), attribute, error()),
           action);
}

void Session::verify(sword status, std::string_view action) const {
    if (status == OCI_ERROR && calls_limited_) {
        auto record = diagnostic(*api_, error(), OCI_HTYPE_ERROR);
        if (record && timed_out(record->code))
            throw Error(fmt::format(
                "{0} (while {1}): the database did not answer within the call limit of {2} s",
                record->text, action, CALL_TIMEOUT.count()));
    }
    check(*api_, status, error(), OCI_HTYPE_ERROR, action);
}

void Session::close() {
    std::exception_ptr first_failure;
    auto attempt = [&](bool& step_open, auto&& step) {
        if (!step_open) return;
        step_open = false;
        try {
            step();
        } catch (...) {
            if (!first_failure) first_failure = std::current_exception();
        }
    };
    attempt(logged_on_, [&] {
        verify(api_->OCISessionEnd(service(), error(), session_.as<OCISession>(), OCI_DEFAULT),
               "ending the session");
    });
    attempt(attached_, [&] {
        verify(api_->OCIServerDetach(server_.as<OCIServer>(), error(), OCI_DEFAULT),
               "detaching from the server");
    });
    session_.reset();
    service_.reset();
    server_.reset();
    error_.reset();
    env_.reset();
    if (first_failure) std::rethrow_exception(first_failure);
}

Statement::Statement(Session& session, const std::string& sql)
    : session_(session), subject_(query_subject(sql)) {
    const auto& api = session.api();
    sword status =
        api.OCIStmtPrepare2(session.service(), &statement_, session.error(),
                            reinterpret_cast<const OraText*>(sql.c_str()),
                            static_cast<ub4>(sql.size()), nullptr, 0, OCI_NTV_SYNTAX, OCI_DEFAULT);
    try {
        session.verify(status, "preparing a statement");
    } catch (...) {
        if (statement_) api.OCIStmtRelease(statement_, session.error(), nullptr, 0, OCI_DEFAULT);
        throw;
    }
}

Statement::~Statement() {
    if (statement_)
        session_.api().OCIStmtRelease(statement_, session_.error(), nullptr, 0, OCI_DEFAULT);
}

void Statement::bind_text(ub4 position, std::string value) {
    const auto& api = session_.api();
    std::string& kept = bound_values_.emplace_back(std::move(value));
    OCIBind* bind = nullptr;
    session_.verify(api.OCIBindByPos(statement_, &bind, session_.error(), position, kept.data(),
                                     static_cast<sb4>(kept.size() + 1), SQLT_STR, nullptr, nullptr,
                                     nullptr, 0, nullptr, OCI_DEFAULT),
                    fmt::format("binding value :{0}", position));
}

void Statement::execute() {
    const auto& api = session_.api();
    // iters = 0: a query's rows are left for the array fetches.
    session_.verify(api.OCIStmtExecute(session_.service(), statement_, session_.error(), 0, 0,
                                       nullptr, nullptr, OCI_DEFAULT),
                    "executing " + subject_);
}

std::span<const std::string_view> Statement::next_rows(std::size_t max_characters) {
    rows_.clear();
    if (exhausted_) return rows_;
    if (width_ == 0) define_column(max_characters);
    const auto& api = session_.api();
    sword status =
        api.OCIStmtFetch2(statement_, session_.error(), FETCH_ROWS, OCI_FETCH_NEXT, 0, OCI_DEFAULT);
    if (status == OCI_NO_DATA)
        exhausted_ = true;  // the last, partial array still carries rows
    else
        session_.verify(status, "fetching rows of " + subject_);
    take_rows(rows_fetched());
    return rows_;
}

void Statement::define_column(std::size_t max_characters) {
    max_characters_ = max_characters;
    // AL32UTF8 takes up to 4 bytes per character; one more for the terminator.
    width_ = max_characters * AL32_UTF8_MAX_BYTES + 1;
    buffer_.reset(new char[width_ * FETCH_ROWS]);
    indicators_.assign(FETCH_ROWS, 0);
    lengths_.assign(FETCH_ROWS, 0);
    codes_.assign(FETCH_ROWS, 0);
    const auto& api = session_.api();
    OCIDefine* define = nullptr;
    session_.verify(api.OCIDefineByPos(statement_, &define, session_.error(), 1, buffer_.get(),
                                       static_cast<sb4>(width_), SQLT_STR, indicators_.data(),
                                       lengths_.data(), codes_.data(), OCI_DEFAULT),
                    "defining the result column");
}

ub4 Statement::rows_fetched() {
    const auto& api = session_.api();
    ub4 rows = 0;
    session_.verify(api.OCIAttrGet(statement_, OCI_HTYPE_STMT, &rows, nullptr,
                                   OCI_ATTR_ROWS_FETCHED, session_.error()),
                    "counting the fetched rows");
    if (rows > FETCH_ROWS) throw Error(fmt::format("OCI reported {0} rows for one fetch", rows));
    return rows;
}

void Statement::take_rows(ub4 count) {
    for (ub4 i = 0; i < count; ++i) {
        if (indicators_[i] == -1) {  // NULL
            rows_.emplace_back();
            continue;
        }
        const char* value = buffer_.get() + i * width_;
        std::string_view text(value, ::strnlen(value, width_ - 1));
        // A value is never cut: one that did not fit, or that holds more characters than the
        // caller allows, fails.
        if (indicators_[i] != 0 || more_characters_than(text, max_characters_))
            throw Error(
                fmt::format("A fetched value is longer than {0} characters", max_characters_));
        rows_.push_back(text);
    }
}

}  // namespace pelicote::oci
