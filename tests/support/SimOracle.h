#pragma once

// Database files for the stand-in Oracle client library (tests/oci_sim). The stand-in serves the
// connect identifier "<host>:<port>/<name>" (or plain "<name>") from the file
// "$PELICOTE_SIM_ORACLE_DIR/<name>.db". Every helper throws std::runtime_error when SQLite fails.

#include <string>
#include <utility>
#include <vector>

namespace pelicote::testing {

// Creates (or completes) a database file with the tables the stand-in and the program's queries
// read: RC_DATABASE, RC_BACKUP_PIECE, "V$PARAMETER", "V$BACKUP_PIECE" and SIM_USERS, all empty,
// and the view "V$DATABASE", which fails with ORA-01507 (database not mounted) until
// set_database_identity gives it its row.
void create_sim_database(const std::string& path);

// A user who may log on; `sysdba` also allows SYSDBA sessions.
void add_user(const std::string& path, const std::string& user, const std::string& password,
              bool sysdba = false);

// A database registered in the recovery catalog.
void add_database(const std::string& path, long long dbid, const std::string& name);

// The database's own DBID and name, as its control file records them: the one row of
// V$DATABASE, replacing any earlier one.
void set_database_identity(const std::string& path, long long dbid, const std::string& name);

struct SimBackupPiece {
    long long db_id;
    std::string handle;
    std::string status;      // "A" for available
    std::string start_time;  // "YYYY-MM-DD HH:MM:SS"
};

void add_backup_piece(const std::string& path, const SimBackupPiece& piece);

// Adds all pieces in one transaction (fast enough for hundreds of thousands of rows).
void add_backup_pieces(const std::string& path, const std::vector<SimBackupPiece>& pieces);

// As above for pieces of any record type with `handle`, `status` and `start_time` fields, all of
// database `db_id`.
template <class Piece>
void add_backup_pieces(const std::string& path, long long db_id, const std::vector<Piece>& pieces) {
    std::vector<SimBackupPiece> rows;
    rows.reserve(pieces.size());
    for (const auto& p : pieces) rows.push_back({db_id, p.handle, p.status, p.start_time});
    add_backup_pieces(path, rows);
}

// Pieces of a source's control file (V$BACKUP_PIECE): handle and status ("A" for available).
void add_control_file_pieces(const std::string& path,
                             const std::vector<std::pair<std::string, std::string>>& pieces);

// RMAN's persistent configuration of a target, which RMAN keeps in its control file: the
// RMAN simulator reads and writes it as the table SIM_RMAN_CONFIGURATION(NAME, VALUE) of the
// target's file. `name` is the setting as CONFIGURE names it in lower case ("configure channel
// device type 'sbt_tape'"), `value` the whole command.
void set_rman_configuration(const std::string& path, const std::string& name,
                            const std::string& value);
std::vector<std::pair<std::string, std::string>> rman_configuration(const std::string& path);

// Removes V$BACKUP_PIECE, so that reading it fails as for a user who may not see it.
void drop_control_file_view(const std::string& path);

// Sets the V$PARAMETER row `name` to `value`, replacing any row of that name.
void set_parameter(const std::string& path, const std::string& name, const std::string& value);

// The folder that holds the stand-in libclntsh.so, and the library itself: the build's own, or
// the folder that PELICOTE_OCI_SIM_DIR_UNDER_TEST names (one built against the C library that a
// program under test runs with).
std::string sim_library_dir();
std::string sim_library_path();

// Makes `home` look like an Oracle home whose lib/libclntsh.so is the stand-in (a symbolic
// link), for code that loads "$ORACLE_HOME/lib/libclntsh.so".
void install_sim_oracle_home(const std::string& home);

// The environment entries ("NAME=value") that point the stand-in at a folder of database files
// and, if `trace_file` is not empty, at a trace file.
std::vector<std::string> sim_oracle_environment(const std::string& database_dir,
                                                const std::string& trace_file = {});

}  // namespace pelicote::testing
