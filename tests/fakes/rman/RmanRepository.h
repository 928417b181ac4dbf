#pragma once

// RMAN's repository as the simulated site holds it: the recovery catalog's RC_BACKUP_PIECE
// rows of the target database and the target's control file ("V$BACKUP_PIECE"), both in the
// stand-in client library's SQLite files; and the target's persistent CONFIGURE settings,
// which RMAN keeps in the control file (table SIM_RMAN_CONFIGURATION of the target's file).

#include <sqlite3.h>

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace rman {

// One open SQLite file; every failure ends the simulator (status 99).
class Db {
  public:
    explicit Db(const std::string& path);
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    void exec(const std::string& sql);
    // Runs `sql` with text binds; returns the first column of each row.
    std::vector<std::string> query(const std::string& sql, const std::vector<std::string>& binds);

  private:
    sqlite3_stmt* prepared(const std::string& sql);

    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> prepared_;
};

// Whether `user` may log on to the database file at `path` with `password` (and as SYSDBA).
bool may_log_on(const std::string& path, const std::string& user, const std::string& password,
                bool sysdba);

struct Piece {
    std::string handle;
    char status = 'A';  // A, X (expired), U (unavailable)
    long long recid = 0;
    long long stamp = 0;
};

class Repository {
  public:
    explicit Repository(const std::string& target_path);

    // The catalog joins the repository (RMAN resyncs it from the control file).
    void attach_catalog(const std::string& catalog_path);

    // The piece `handle` as the repository records it: the catalog's row when a catalog is
    // attached and has one, else the control file's row unless that is marked deleted.
    std::optional<Piece> find(const std::string& handle);
    void set_status(const std::string& handle, char status);
    // Removes the catalog's row and marks the control file's row deleted.
    void remove(const std::string& handle);

    void begin();
    void commit();

    std::map<std::string, std::string> configuration();
    void configure(const std::string& name, const std::string& value);
    void clear(const std::string& name);

  private:
    Db target_;
    std::optional<Db> catalog_;
    std::string db_id_ = "-1";  // the target's DBID, once the catalog is known to hold it
};

}  // namespace rman
