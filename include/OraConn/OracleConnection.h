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

    // The catalog DBID of the first RC_DATABASE row named `db_sid` in upper case (DEBUG line),
    // or nothing when there is none. A failure is logged (ERROR lines) and thrown.
    std::optional<std::int64_t> get_db_id(const std::string& db_sid);

    // The HANDLEs (up to 1024 characters each) of the available RC_BACKUP_PIECE rows of `db_sid`
    // that started within the given dates, in row order; the dates are read with
    // NLS_DATE_LANGUAGE=AMERICAN whatever the session's language. Fails (and logs) when the
    // catalog does not know `db_sid`. The handles' bytes live in the list's few large blocks.
    TextList get_backup_pieces(const std::optional<DateTime>& from_date,
                               const std::optional<DateTime>& to_date, const std::string& db_sid);

    // The HANDLEs of the available RC_BACKUP_PIECE rows of `db_sid` that get_backup_pieces
    // leaves out for the same dates: those that started before or after them, or at no known
    // time. Empty without a date. A failure, or a `db_sid` the catalog does not know, is logged
    // and thrown.
    TextList get_backup_pieces_outside(const std::optional<DateTime>& from_date,
                                       const std::optional<DateTime>& to_date,
                                       const std::string& db_sid);

    // The HANDLEs of the pieces that this database's control file lists as available
    // (V$BACKUP_PIECE). A failure is logged and thrown.
    TextList get_control_file_pieces();

    // The HANDLEs of the RC_BACKUP_PIECE rows of `db_sid`, of any date, that the catalog records
    // as EXPIRED or UNAVAILABLE: the pieces beyond the available ones that RMAN can name. A
    // failure, or a `db_sid` the catalog does not know, is logged and thrown.
    TextList get_recorded_backup_pieces(const std::string& db_sid);

    // The HANDLEs of the pieces that this database's control file records as EXPIRED or
    // UNAVAILABLE (V$BACKUP_PIECE). A failure is logged and thrown.
    TextList get_recorded_control_file_pieces();

    // Whether V$PARAMETER's cluster_database is "TRUE" ("FALSE" gives false); any other value
    // or no row fails, logged with two ERROR lines.
    bool is_rac_database();

    // As get_db_id, without the DEBUG line and with its own ERROR line on failure.
    std::optional<std::int64_t> verify_registration(const std::string& source_name);

    const std::string& db_name() const { return name; }

  private:
    // The open session; fails once the connection is closed.
    oci::Session& session();
    // The DBID of the first RC_DATABASE row named `db_name` in upper case, logging nothing.
    std::optional<std::int64_t> lookup_db_id(const std::string& db_name);
    // The same, failing when the catalog has none: without an identifier there is nothing to
    // ask for, and an empty list would make every piece the backup server holds look aged.
    std::int64_t required_db_id(const std::string& db_sid);
    // The HANDLEs that `sql` selects with `binds` bound to its placeholders in order.
    TextList query_pieces(const std::string& sql, const std::vector<std::string>& binds);
    // The HANDLEs that `sql` selects from the control file; a failure names what it lists.
    TextList query_control_file(const char* sql, const char* what_it_lists);
    // Every HANDLE row of an executed statement, fetched in arrays.
    static TextList fetch_handles(oci::Statement& statement);

    std::unique_ptr<oci::Session> conn;
    std::string name;
};

}  // namespace pelicote
