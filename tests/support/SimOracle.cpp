#include "SimOracle.h"

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>

namespace pelicote::testing {

namespace {

// An open database file, closed when the object goes.
class Database {
  public:
    explicit Database(const std::string& path) {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK)
            throw std::runtime_error("sqlite3_open " + path + ": " + sqlite3_errmsg(db_));
        exec("PRAGMA synchronous = OFF");  // test data: no need to wait for the disk
    }
    ~Database() { sqlite3_close(db_); }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void exec(const std::string& sql) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            std::string text = message ? message : "unknown failure";
            sqlite3_free(message);
            throw std::runtime_error("sqlite3_exec: " + text);
        }
    }

    // Runs `sql` `times` times; before run i, `bind(stmt, i)` binds that run's values.
    void run(const std::string& sql, const std::function<void(sqlite3_stmt*, size_t)>& bind,
             size_t times = 1) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error("sqlite3_prepare_v2: " + std::string(sqlite3_errmsg(db_)));
        for (size_t i = 0; i < times; ++i) {
            sqlite3_reset(stmt);
            bind(stmt, i);
            if (sqlite3_step(stmt) != SQLITE_DONE) {
                std::string text = sqlite3_errmsg(db_);
                sqlite3_finalize(stmt);
                throw std::runtime_error("sqlite3_step: " + text);
            }
        }
        sqlite3_finalize(stmt);
    }

  private:
    sqlite3* db_ = nullptr;
};

void bind_text(sqlite3_stmt* stmt, int position, const std::string& value) {
    sqlite3_bind_text(stmt, position, value.c_str(), static_cast<int>(value.size()),
                      SQLITE_TRANSIENT);
}

const char* kPieceInsert =
    "INSERT INTO RC_BACKUP_PIECE(DB_ID, HANDLE, STATUS, START_TIME) VALUES (?1, ?2, ?3, ?4)";

void bind_piece(sqlite3_stmt* stmt, const SimBackupPiece& piece) {
    sqlite3_bind_int64(stmt, 1, piece.db_id);
    bind_text(stmt, 2, piece.handle);
    bind_text(stmt, 3, piece.status);
    // As in Oracle, an empty text is no value.
    if (piece.start_time.empty())
        sqlite3_bind_null(stmt, 4);
    else
        bind_text(stmt, 4, piece.start_time);
}

}  // namespace

void create_sim_database(const std::string& path) {
    Database db(path);
    db.exec(
        "CREATE TABLE IF NOT EXISTS RC_DATABASE(DBID INTEGER, NAME TEXT);"
        "CREATE TABLE IF NOT EXISTS RC_BACKUP_PIECE(DB_ID INTEGER, HANDLE TEXT, STATUS TEXT,"
        " START_TIME TEXT);"
        // A catalog keeps its pieces indexed by database; so does this one, so that a query
        // for other dates costs what it costs there, not a scan of every piece.
        "CREATE INDEX IF NOT EXISTS RC_BACKUP_PIECE_DB ON RC_BACKUP_PIECE(DB_ID, STATUS,"
        " START_TIME);"
        "CREATE TABLE IF NOT EXISTS \"V$PARAMETER\"(NAME TEXT, VALUE TEXT);"
        "CREATE TABLE IF NOT EXISTS \"V$BACKUP_PIECE\"(HANDLE TEXT, STATUS TEXT);"
        // V$DATABASE shows the one database of the control file, which an instance reads when
        // it mounts; until then Oracle refuses the view with ORA-01507. The row lives in a table
        // of its own, which set_database_identity fills.
        "CREATE TABLE IF NOT EXISTS SIM_CONTROL_FILE_DATABASE(DBID INTEGER, NAME TEXT);"
        "CREATE VIEW IF NOT EXISTS \"V$DATABASE\"(DBID, NAME) AS"
        " SELECT DBID, NAME FROM SIM_CONTROL_FILE_DATABASE"
        " UNION ALL SELECT SIM_ORA_ERROR('ORA-01507: database not mounted'), NULL"
        " WHERE NOT EXISTS (SELECT 1 FROM SIM_CONTROL_FILE_DATABASE);"
        // RMAN finds a piece by its handle: indexed when the site is laid out, so that the
        // site's RMAN does not index a million rows each time it starts.
        "CREATE INDEX IF NOT EXISTS SIM_RC_BACKUP_PIECE_HANDLE ON RC_BACKUP_PIECE(HANDLE);"
        "CREATE INDEX IF NOT EXISTS SIM_V_BACKUP_PIECE_HANDLE ON \"V$BACKUP_PIECE\"(HANDLE);"
        "CREATE TABLE IF NOT EXISTS SIM_USERS(USERNAME TEXT, PASSWORD TEXT, SYSDBA INTEGER);");
}

void add_user(const std::string& path, const std::string& user, const std::string& password,
              bool sysdba) {
    Database(path).run("INSERT INTO SIM_USERS VALUES (?1, ?2, ?3)",
                       [&](sqlite3_stmt* stmt, size_t) {
                           bind_text(stmt, 1, user);
                           bind_text(stmt, 2, password);
                           sqlite3_bind_int(stmt, 3, sysdba ? 1 : 0);
                       });
}

void add_database(const std::string& path, long long dbid, const std::string& name) {
    Database(path).run("INSERT INTO RC_DATABASE VALUES (?1, ?2)", [&](sqlite3_stmt* stmt, size_t) {
        sqlite3_bind_int64(stmt, 1, dbid);
        bind_text(stmt, 2, name);
    });
}

void set_database_identity(const std::string& path, long long dbid, const std::string& name) {
    Database db(path);
    db.exec("BEGIN");
    db.exec("DELETE FROM SIM_CONTROL_FILE_DATABASE");
    db.run("INSERT INTO SIM_CONTROL_FILE_DATABASE VALUES (?1, ?2)",
           [&](sqlite3_stmt* stmt, size_t) {
               sqlite3_bind_int64(stmt, 1, dbid);
               bind_text(stmt, 2, name);
           });
    db.exec("COMMIT");
}

void add_backup_piece(const std::string& path, const SimBackupPiece& piece) {
    Database(path).run(kPieceInsert, [&](sqlite3_stmt* stmt, size_t) { bind_piece(stmt, piece); });
}

void add_backup_pieces(const std::string& path, const std::vector<SimBackupPiece>& pieces) {
    Database db(path);
    db.exec("BEGIN");
    db.run(
        kPieceInsert, [&](sqlite3_stmt* stmt, size_t i) { bind_piece(stmt, pieces[i]); },
        pieces.size());
    db.exec("COMMIT");
}

void add_control_file_pieces(const std::string& path,
                             const std::vector<std::pair<std::string, std::string>>& pieces) {
    Database db(path);
    db.exec("BEGIN");
    db.run(
        "INSERT INTO \"V$BACKUP_PIECE\"(HANDLE, STATUS) VALUES (?1, ?2)",
        [&](sqlite3_stmt* stmt, size_t i) {
            bind_text(stmt, 1, pieces[i].first);
            bind_text(stmt, 2, pieces[i].second);
        },
        pieces.size());
    db.exec("COMMIT");
}

void set_rman_configuration(const std::string& path, const std::string& name,
                            const std::string& value) {
    Database db(path);
    db.exec("CREATE TABLE IF NOT EXISTS SIM_RMAN_CONFIGURATION(NAME TEXT PRIMARY KEY, VALUE TEXT)");
    db.run("INSERT OR REPLACE INTO SIM_RMAN_CONFIGURATION VALUES (?1, ?2)",
           [&](sqlite3_stmt* stmt, size_t) {
               bind_text(stmt, 1, name);
               bind_text(stmt, 2, value);
           });
}

std::vector<std::pair<std::string, std::string>> rman_configuration(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        throw std::runtime_error("sqlite3_open " + path);
    std::vector<std::pair<std::string, std::string>> settings;
    sqlite3_exec(
        db, "SELECT NAME, VALUE FROM SIM_RMAN_CONFIGURATION ORDER BY NAME",
        [](void* out, int, char** values, char**) {
            static_cast<std::vector<std::pair<std::string, std::string>>*>(out)->emplace_back(
                values[0], values[1]);
            return 0;
        },
        &settings, nullptr);
    sqlite3_close(db);
    return settings;
}

void drop_control_file_view(const std::string& path) {
    Database(path).exec("DROP TABLE IF EXISTS \"V$BACKUP_PIECE\"");
}

void set_parameter(const std::string& path, const std::string& name, const std::string& value) {
    Database db(path);
    db.exec("BEGIN");
    db.run("DELETE FROM \"V$PARAMETER\" WHERE NAME = ?1",
           [&](sqlite3_stmt* stmt, size_t) { bind_text(stmt, 1, name); });
    db.run("INSERT INTO \"V$PARAMETER\" VALUES (?1, ?2)", [&](sqlite3_stmt* stmt, size_t) {
        bind_text(stmt, 1, name);
        bind_text(stmt, 2, value);
    });
    db.exec("COMMIT");
}

std::string sim_library_dir() {
    const char* under_test = std::getenv("PELICOTE_OCI_SIM_DIR_UNDER_TEST");
    return under_test && *under_test ? under_test : PELICOTE_OCI_SIM_DIR;
}

std::string sim_library_path() {
    return sim_library_dir() + "/libclntsh.so";
}

void install_sim_oracle_home(const std::string& home) {
    std::filesystem::create_directories(home + "/lib");
    std::filesystem::create_symlink(sim_library_path(), home + "/lib/libclntsh.so");
}

std::vector<std::string> sim_oracle_environment(const std::string& database_dir,
                                                const std::string& trace_file) {
    std::vector<std::string> env{"PELICOTE_SIM_ORACLE_DIR=" + database_dir};
    if (!trace_file.empty()) env.push_back("PELICOTE_SIM_ORACLE_TRACE=" + trace_file);
    return env;
}

}  // namespace pelicote::testing
