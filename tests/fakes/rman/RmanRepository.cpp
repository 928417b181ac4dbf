#include "RmanRepository.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>

namespace rman {

namespace {

[[noreturn]] void die(const std::string& what) {
    std::cerr << "fake_rman: " << what << std::endl;
    std::exit(99);
}

}  // namespace

Db::Db(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        die("cannot open " + path);
    sqlite3_busy_timeout(db_, 10000);
}

Db::~Db() {
    for (auto& [sql, stmt] : prepared_) sqlite3_finalize(stmt);
    sqlite3_close(db_);
}

void Db::exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK)
        die(sql + ": " + (message ? message : "failed"));
}

// Each statement is prepared once: a prune names every piece in three statements of its own.
sqlite3_stmt* Db::prepared(const std::string& sql) {
    auto it = prepared_.find(sql);
    if (it != prepared_.end()) return it->second;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
        die(sql + ": " + sqlite3_errmsg(db_));
    return prepared_.emplace(sql, stmt).first->second;
}

std::vector<std::string> Db::query(const std::string& sql, const std::vector<std::string>& binds) {
    sqlite3_stmt* stmt = prepared(sql);
    for (size_t i = 0; i < binds.size(); ++i)
        sqlite3_bind_text(stmt, static_cast<int>(i + 1), binds[i].data(),
                          static_cast<int>(binds[i].size()), SQLITE_TRANSIENT);
    std::vector<std::string> rows;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        rows.emplace_back(text ? text : "");
    }
    if (rc != SQLITE_DONE) die(sql + ": " + sqlite3_errmsg(db_));
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    return rows;
}

bool may_log_on(const std::string& path, const std::string& user, const std::string& password,
                bool sysdba) {
    Db db(path);
    return !db.query(
                  "SELECT 1 FROM SIM_USERS WHERE UPPER(USERNAME) = UPPER(?1) AND PASSWORD = ?2"
                  " AND (SYSDBA = 1 OR ?3 = '0')",
                  {user, password, sysdba ? "1" : "0"})
                .empty();
}

Repository::Repository(const std::string& target_path) : target_(target_path) {
    target_.exec(
        "CREATE TABLE IF NOT EXISTS SIM_RMAN_CONFIGURATION(NAME TEXT PRIMARY KEY, VALUE TEXT);"
        "CREATE INDEX IF NOT EXISTS SIM_V_BACKUP_PIECE_HANDLE ON \"V$BACKUP_PIECE\"(HANDLE)");
}

void Repository::attach_catalog(const std::string& catalog_path) {
    catalog_.emplace(catalog_path);
    catalog_->exec(
        "CREATE INDEX IF NOT EXISTS SIM_RC_BACKUP_PIECE_HANDLE ON "
        "RC_BACKUP_PIECE(HANDLE)");
    // RMAN knows the target by the DBID in its control file, never by its name: a namesake
    // registered under another DBID is another database.
    const auto own = target_.query("SELECT DBID FROM SIM_CONTROL_FILE_DATABASE", {});
    const auto ids = own.empty() ? own
                                 : catalog_->query("SELECT DBID FROM RC_DATABASE WHERE DBID = ?1",
                                                   {own.front()});
    db_id_ = ids.empty() ? "-1" : ids.front();
}

std::optional<Piece> Repository::find(const std::string& handle) {
    if (catalog_) {
        const auto rows = catalog_->query(
            "SELECT STATUS || ' ' || ROWID FROM RC_BACKUP_PIECE WHERE DB_ID = ?1 AND HANDLE = ?2",
            {db_id_, handle});
        if (!rows.empty())
            return Piece{handle, rows.front()[0], std::atoll(rows.front().c_str() + 2),
                         1066000000 + std::atoll(rows.front().c_str() + 2)};
    }
    const auto rows = target_.query(
        "SELECT STATUS || ' ' || ROWID FROM \"V$BACKUP_PIECE\" WHERE HANDLE = ?1 AND STATUS <> 'D'",
        {handle});
    if (rows.empty()) return std::nullopt;
    return Piece{handle, rows.front()[0], std::atoll(rows.front().c_str() + 2),
                 1066000000 + std::atoll(rows.front().c_str() + 2)};
}

void Repository::set_status(const std::string& handle, char status) {
    const std::string s(1, status);
    if (catalog_)
        catalog_->query("UPDATE RC_BACKUP_PIECE SET STATUS = ?1 WHERE DB_ID = ?2 AND HANDLE = ?3",
                        {s, db_id_, handle});
    target_.query("UPDATE \"V$BACKUP_PIECE\" SET STATUS = ?1 WHERE HANDLE = ?2 AND STATUS <> 'D'",
                  {s, handle});
}

void Repository::remove(const std::string& handle) {
    if (catalog_)
        catalog_->query("DELETE FROM RC_BACKUP_PIECE WHERE DB_ID = ?1 AND HANDLE = ?2",
                        {db_id_, handle});
    target_.query("UPDATE \"V$BACKUP_PIECE\" SET STATUS = 'D' WHERE HANDLE = ?1", {handle});
}

void Repository::begin() {
    target_.exec("BEGIN");
    if (catalog_) catalog_->exec("BEGIN");
}

void Repository::commit() {
    target_.exec("COMMIT");
    if (catalog_) catalog_->exec("COMMIT");
}

std::map<std::string, std::string> Repository::configuration() {
    std::map<std::string, std::string> settings;
    for (const auto& name : target_.query("SELECT NAME FROM SIM_RMAN_CONFIGURATION", {}))
        settings[name] =
            target_.query("SELECT VALUE FROM SIM_RMAN_CONFIGURATION WHERE NAME = ?1", {name})
                .front();
    return settings;
}

void Repository::configure(const std::string& name, const std::string& value) {
    target_.query("INSERT OR REPLACE INTO SIM_RMAN_CONFIGURATION VALUES (?1, ?2)", {name, value});
}

void Repository::clear(const std::string& name) {
    target_.query("DELETE FROM SIM_RMAN_CONFIGURATION WHERE NAME = ?1", {name});
}

}  // namespace rman
