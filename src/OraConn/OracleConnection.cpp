#include "OraConn/OracleConnection.h"

#include <fmt/format.h>

#include <charconv>

#include "OciLibrary.h"
#include "OciSession.h"
#include "util/Error.h"
#include "util/Interrupt.h"
#include "util/Log.h"
#include "util/Text.h"

namespace pelicote {

namespace {

const log::Logger logger("OraConn");

// Widest value each query reads, in characters (the statement sets 4 bytes aside for each, as
// text arrives in AL32UTF8). A DBID is a NUMBER; a piece's HANDLE holds at most 1024
// characters; an initialization parameter's value at most 4000.
constexpr std::size_t DB_ID_CHARACTERS = 64;
constexpr std::size_t HANDLE_CHARACTERS = 1024;
constexpr std::size_t PARAMETER_CHARACTERS = 4000;

// A database's own DBID comes from its control file; the catalog is then asked only whether it
// holds that DBID. A name says nothing: two databases of one name may both be registered.
constexpr const char* SOURCE_DB_ID_QUERY = "SELECT DBID FROM V$DATABASE";
constexpr const char* REGISTRATION_QUERY = "SELECT DBID FROM RC_DATABASE WHERE DBID = :1";
constexpr const char* CLUSTER_QUERY = "SELECT VALUE FROM V$PARAMETER WHERE NAME='cluster_database'";
constexpr const char* PIECE_QUERY =
    "SELECT HANDLE FROM RC_BACKUP_PIECE WHERE DB_ID = :{0} AND STATUS = 'A'";
constexpr const char* CONTROL_FILE_QUERY = "SELECT HANDLE FROM V$BACKUP_PIECE WHERE STATUS = 'A'";
// The pieces that a repository still records as EXPIRED or UNAVAILABLE: RMAN can be asked to
// delete them by handle. A deleted piece is no row of the catalog and a 'D' row of the control
// file.
constexpr const char* RECORDED_PIECE_QUERY =
    "SELECT HANDLE FROM RC_BACKUP_PIECE WHERE DB_ID = :1 AND STATUS IN ('X', 'U')";
constexpr const char* RECORDED_CONTROL_FILE_QUERY =
    "SELECT HANDLE FROM V$BACKUP_PIECE WHERE STATUS IN ('X', 'U')";
// The same, one status at a time.
constexpr const char* STATUS_PIECE_QUERY =
    "SELECT HANDLE FROM RC_BACKUP_PIECE WHERE DB_ID = :1 AND STATUS = :2";
constexpr const char* STATUS_CONTROL_FILE_QUERY =
    "SELECT HANDLE FROM V$BACKUP_PIECE WHERE STATUS = :1";
// How every query binds a date: the strftime pattern of the bound text, and the SQL that reads
// it. The two must agree, so both live here and nowhere else.
// - All four digits of the year: with two, Oracle would read 01-Jan-70 as 2070, the catalog would
//   list nothing for a range reaching back before 2000, and every piece the Nexhold holds would
//   count as aged and be deleted.
// - English month abbreviations (%b in the "C" locale), read with NLS_DATE_LANGUAGE=AMERICAN
//   whatever the session's language: a client whose NLS_LANG is GERMAN would otherwise refuse
//   "Mar", "May", "Oct" and "Dec" (ORA-01843).
constexpr const char* DATE_BIND_PATTERN = "%d-%b-%Y %H:%M:%S";

// The bind text of `date` for a placeholder made by date_placeholder.
std::string date_bind_value(const DateTime& date) {
    return format_date_time(date, DATE_BIND_PATTERN);
}

// The SQL that reads bind :`position` as a date bound with date_bind_value.
std::string date_placeholder(std::size_t position) {
    return fmt::format("TO_DATE(:{0}, 'DD-MON-YYYY HH24:MI:SS', 'NLS_DATE_LANGUAGE=AMERICAN')",
                       position);
}

std::string not_registered(std::int64_t db_id) {
    return fmt::format("The recovery catalog has no database with DBID {0}: it is not registered",
                       db_id);
}

std::int64_t parse_db_id(std::string_view text) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        throw Error(fmt::format("V$DATABASE holds a DBID that is not a whole number: '{0}'", text));
    return value;
}

// The code of `status` in RC_BACKUP_PIECE and V$BACKUP_PIECE.
const char* status_code(RecordedStatus status) {
    return status == RecordedStatus::expired ? "X" : "U";
}

const char* status_name(RecordedStatus status) {
    return status == RecordedStatus::expired ? "expired" : "unavailable";
}

// A piece query and its bind values, in placeholder order.
struct PieceQuery {
    std::string sql;
    std::vector<std::string> binds;

    // Appends the available pieces of database `db_id` as :n, and binds it.
    void select_pieces(std::int64_t db_id) {
        binds.push_back(std::to_string(db_id));
        sql += fmt::format(PIECE_QUERY, binds.size());
    }
    // Appends a condition that compares START_TIME with `date`, and binds the date.
    void and_start(const char* comparison, const DateTime& date) {
        binds.push_back(date_bind_value(date));
        sql += fmt::format(" AND START_TIME {0} {1}", comparison, date_placeholder(binds.size()));
    }
};

// The catalog's available pieces that started within the given dates; each given date adds one
// condition.
PieceQuery piece_query(std::int64_t db_id, const std::optional<DateTime>& from_date,
                       const std::optional<DateTime>& to_date) {
    PieceQuery query;
    query.select_pieces(db_id);
    if (from_date) query.and_start(">=", *from_date);
    if (to_date) query.and_start("<=", *to_date);
    return query;
}

// The complement of piece_query for the same dates: the available pieces that started before or
// after them, or whose start is unknown. One branch per side, joined with UNION ALL, so that an
// index on the start time serves each branch (a single OR condition makes the database read
// every piece of the source). The branches are disjoint unless the dates are reversed; then
// the range holds nothing and the complement is every available piece. At least one date must be
// given: without one, piece_query has listed every date.
PieceQuery outside_query(std::int64_t db_id, const std::optional<DateTime>& from_date,
                         const std::optional<DateTime>& to_date) {
    PieceQuery query;
    query.select_pieces(db_id);
    if (from_date && to_date && *to_date < *from_date) return query;
    if (from_date) {
        query.and_start("<", *from_date);
        query.sql += " UNION ALL ";
        query.select_pieces(db_id);
    }
    if (to_date) {
        query.and_start(">", *to_date);
        query.sql += " UNION ALL ";
        query.select_pieces(db_id);
    }
    query.sql += " AND START_TIME IS NULL";
    return query;
}

// Logs `purpose` with the failure that defeated it, then fails with both: the source must not go
// on without the list.
// Binds `binds` to the statement's placeholders in order.
void bind_all(oci::Statement& statement, const std::vector<std::string>& binds) {
    for (std::size_t i = 0; i < binds.size(); ++i)
        statement.bind_text(static_cast<oci::ub4>(i + 1), binds[i]);
}

[[noreturn]] void fail_listing(const std::string& purpose, const std::exception& failure) {
    logger.error(purpose, failure);
    throw Error(fmt::format("{0}: {1}", purpose, failure.what()));
}

}  // namespace

OracleConnection::OracleConnection(const std::string& db_string, std::string db)
    : conn(std::make_unique<oci::Session>(oci::client_library(),
                                          oci::split_connect_string(db_string),
                                          text::starts_with_ignoring_case(db_string, "sys/"))),
      name(std::move(db)) {}

OracleConnection::OracleConnection(OracleConnection&&) noexcept = default;
OracleConnection& OracleConnection::operator=(OracleConnection&&) noexcept = default;
OracleConnection::~OracleConnection() = default;

void OracleConnection::close() {
    if (!conn) return;
    auto closing = std::move(conn);
    try {
        closing->close();
    } catch (const std::exception& failure) {
        logger.exception(failure);
    }
}

oci::Session& OracleConnection::session() {
    if (!conn) throw Error(fmt::format("The connection to database {0} is closed", name));
    return *conn;
}

std::int64_t OracleConnection::get_db_id() {
    auto id =
        log::log_failure(logger, fmt::format("Could not identify db id for source {0}", name), [&] {
            oci::Statement statement(session(), SOURCE_DB_ID_QUERY);
            statement.execute();
            auto rows = statement.next_rows(DB_ID_CHARACTERS);
            if (rows.empty()) throw Error(fmt::format("V$DATABASE of {0} has no row", name));
            return parse_db_id(rows.front());
        });
    logger.debug(fmt::format("Identified source {0} as id {1}", name, id));
    return id;
}

bool OracleConnection::holds_database(std::int64_t db_id) {
    oci::Statement statement(session(), REGISTRATION_QUERY);
    statement.bind_text(1, std::to_string(db_id));
    statement.execute();
    return !statement.next_rows(DB_ID_CHARACTERS).empty();
}

void OracleConnection::require_registration(std::int64_t db_id) {
    if (!holds_database(db_id)) throw Error(not_registered(db_id));
}

bool OracleConnection::verify_registration(std::int64_t db_id) {
    return log::log_failure(logger, "Could not get source database registration status",
                            [&] { return holds_database(db_id); });
}

TextList OracleConnection::get_backup_pieces(const std::optional<DateTime>& from_date,
                                             const std::optional<DateTime>& to_date,
                                             std::int64_t db_id) {
    try {
        // A database the catalog does not hold has no rows there: an empty list here would make
        // every piece the backup server holds for this source look aged.
        require_registration(db_id);
        auto query = piece_query(db_id, from_date, to_date);
        return query_pieces(query.sql, query.binds);
    } catch (const std::exception& failure) {
        logger.error(fmt::format("Problem accessing RC_BACKUP_PIECE: {0}", failure.what()),
                     failure);
        throw;
    }
}

TextList OracleConnection::get_backup_pieces_outside(const std::optional<DateTime>& from_date,
                                                     const std::optional<DateTime>& to_date,
                                                     std::int64_t db_id) {
    try {
        if (!from_date && !to_date) return {};
        require_registration(db_id);
        auto query = outside_query(db_id, from_date, to_date);
        return query_pieces(query.sql, query.binds);
    } catch (const std::exception& failure) {
        fail_listing(fmt::format("Could not list the pieces that the catalog holds as available "
                                 "for DBID {0} outside the date range",
                                 db_id),
                     failure);
    }
}

TextList OracleConnection::get_control_file_pieces() {
    return query_control_file(CONTROL_FILE_QUERY, {}, "holds as available");
}

TextList OracleConnection::get_recorded_backup_pieces(std::int64_t db_id) {
    try {
        require_registration(db_id);
        return query_pieces(RECORDED_PIECE_QUERY, {std::to_string(db_id)});
    } catch (const std::exception& failure) {
        fail_listing(fmt::format("Could not list the pieces that the catalog records as expired "
                                 "or unavailable for DBID {0}",
                                 db_id),
                     failure);
    }
}

TextList OracleConnection::get_recorded_control_file_pieces() {
    return query_control_file(RECORDED_CONTROL_FILE_QUERY, {}, "records as expired or unavailable");
}

TextList OracleConnection::get_recorded_backup_pieces(std::int64_t db_id, RecordedStatus status) {
    try {
        require_registration(db_id);
        return query_pieces(STATUS_PIECE_QUERY, {std::to_string(db_id), status_code(status)});
    } catch (const std::exception& failure) {
        fail_listing(fmt::format("Could not list the pieces that the catalog records as {0} for "
                                 "DBID {1}",
                                 status_name(status), db_id),
                     failure);
    }
}

TextList OracleConnection::get_recorded_control_file_pieces(RecordedStatus status) {
    return query_control_file(STATUS_CONTROL_FILE_QUERY, {status_code(status)},
                              fmt::format("records as {0}", status_name(status)));
}

TextList OracleConnection::query_control_file(const char* sql,
                                              const std::vector<std::string>& binds,
                                              const std::string& what_it_lists) {
    try {
        oci::Statement statement(session(), sql);
        bind_all(statement, binds);
        logger.debug(fmt::format("Querying database {0} with '{1}'", name, sql));
        statement.execute();
        return fetch_handles(statement);
    } catch (const std::exception& failure) {
        fail_listing(fmt::format("Could not list the pieces that the control file of database "
                                 "{0} {1}",
                                 name, what_it_lists),
                     failure);
    }
}

TextList OracleConnection::query_pieces(const std::string& sql,
                                        const std::vector<std::string>& binds) {
    oci::Statement statement(session(), sql);
    bind_all(statement, binds);
    logger.debug(fmt::format("Querying catalog database with '{0}'", sql));
    statement.execute();
    logger.debug("Successfully gathered table entries");
    return fetch_handles(statement);
}

TextList OracleConnection::fetch_handles(oci::Statement& statement) {
    TextList handles;
    // A catalog's millions of rows take a while to arrive: a signal ends the fetch at the next
    // array rather than after the last.
    for (auto rows = statement.next_rows(HANDLE_CHARACTERS); !rows.empty();
         rows = statement.next_rows(HANDLE_CHARACTERS)) {
        for (std::string_view handle : rows) handles.push_back(handle);
        interrupt::check();
    }
    return handles;
}

bool OracleConnection::is_rac_database() {
    logger.debug(fmt::format("Querying database {0} to determine cluster status", name));
    try {
        oci::Statement statement(session(), CLUSTER_QUERY);
        statement.execute();
        auto rows = statement.next_rows(PARAMETER_CHARACTERS);
        if (!rows.empty() && rows.front() == "TRUE") return true;
        if (!rows.empty() && rows.front() == "FALSE") return false;
        throw Error("Could not parse 'cluster_database' value from V$PARAMETER");
    } catch (const std::exception& failure) {
        logger.error(fmt::format(
            "Could not parse 'cluster_database' value from V$PARAMETER for database {0}", name));
        logger.error("Insufficient user selection privileges for table V$PARAMETER", failure);
        throw;
    }
}

}  // namespace pelicote
