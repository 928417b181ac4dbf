#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/DateTime.h"
#include "util/TextArena.h"

namespace pelicote {

namespace oci {
class Session;
class Statement;
}  // namespace oci

// What RMAN's repository records of a piece that is no longer available.
enum class RecordedStatus { expired, unavailable };

// One open connection to the recovery catalog or a source database. Move-only; a connection
// still open when the object is discarded is closed without a log line.
class OracleConnection {
  public:
    // Opens `db_string` (user/password@identifier), in SYSDBA mode when it begins with "sys/"
    // in any case; a password in double quotes (user/"p@ss"@db) logs on without its quotes.
    // Text travels as UTF-8 whatever NLS_LANG says. Logs nothing; a failure throws Error with
    // the ORA- text on one line.
    OracleConnection(const std::string& db_string, std::string db);
    OracleConnection(OracleConnection&&) noexcept;
    OracleConnection& operator=(OracleConnection&&) noexcept;
    ~OracleConnection();

    // Closes the connection; a failure is logged and swallowed.
    void close();

    // This database's own DBID, from its V$DATABASE (DEBUG line). A failure, or a view without a
    // row, is logged (ERROR lines) and thrown.
    std::int64_t get_db_id();

    // Whether the catalog's RC_DATABASE holds a database with DBID `db_id`: whether that
    // database is registered. Logs nothing on success; a failure is logged and thrown.
    bool verify_registration(std::int64_t db_id);

    // The HANDLEs (up to 1024 characters each) of the available RC_BACKUP_PIECE rows of DBID
    // `db_id` that started within the given dates, in row order; the dates are read with
    // NLS_DATE_LANGUAGE=AMERICAN whatever the session's language. Fails (and logs) when the
    // catalog does not hold `db_id`. The handles' bytes live in the list's few large blocks.
    TextList get_backup_pieces(const std::optional<DateTime>& from_date,
                               const std::optional<DateTime>& to_date, std::int64_t db_id);

    // The HANDLEs of the available RC_BACKUP_PIECE rows of `db_id` that get_backup_pieces
    // leaves out for the same dates: those that started before or after them, or at no known
    // time. Empty without a date. A failure, or a `db_id` the catalog does not hold, is logged
    // and thrown.
    TextList get_backup_pieces_outside(const std::optional<DateTime>& from_date,
                                       const std::optional<DateTime>& to_date, std::int64_t db_id);

    // The HANDLEs of the pieces that this database's control file lists as available
    // (V$BACKUP_PIECE). A failure is logged and thrown.
    TextList get_control_file_pieces();

    // The HANDLEs of the RC_BACKUP_PIECE rows of `db_id`, of any date, that the catalog records
    // as EXPIRED or UNAVAILABLE: the pieces beyond the available ones that RMAN can name. A
    // failure, or a `db_id` the catalog does not hold, is logged and thrown.
    TextList get_recorded_backup_pieces(std::int64_t db_id);

    // The HANDLEs of the pieces that this database's control file records as EXPIRED or
    // UNAVAILABLE (V$BACKUP_PIECE). A failure is logged and thrown.
    TextList get_recorded_control_file_pieces();

    // As the two above, for one status only.
    TextList get_recorded_backup_pieces(std::int64_t db_id, RecordedStatus status);
    TextList get_recorded_control_file_pieces(RecordedStatus status);

    // Whether V$PARAMETER's cluster_database is "TRUE" ("FALSE" gives false); any other value
    // or no row fails, logged with two ERROR lines.
    bool is_rac_database();

    const std::string& db_name() const { return name; }

  private:
    // The open session; fails once the connection is closed.
    oci::Session& session();
    // Whether RC_DATABASE holds `db_id`, logging nothing.
    bool holds_database(std::int64_t db_id);
    // Fails unless it does: the catalog has no rows of a database it does not hold, and an
    // empty list would make every piece the backup server holds look aged.
    void require_registration(std::int64_t db_id);
    // The HANDLEs that `sql` selects with `binds` bound to its placeholders in order.
    TextList query_pieces(const std::string& sql, const std::vector<std::string>& binds);
    // The HANDLEs that `sql` selects from the control file with `binds` bound to its
    // placeholders in order; a failure names what it lists.
    TextList query_control_file(const char* sql, const std::vector<std::string>& binds,
                                const std::string& what_it_lists);
    // Every HANDLE row of an executed statement, fetched in arrays.
    static TextList fetch_handles(oci::Statement& statement);

    std::unique_ptr<oci::Session> conn;
    std::string name;
};

}  // namespace pelicote
