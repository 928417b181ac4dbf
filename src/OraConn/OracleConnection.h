#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/DateTime.h"

namespace pelicote {

namespace oci {
class Session;
}

// One open connection to the recovery catalog or a source database. Move-only; a connection
// still open when the object is discarded is closed without a log line.
class OracleConnection {
public:
    // Opens `db_string` (user/password@identifier), in SYSDBA mode when it begins with "sys/"
    // in any case. Logs nothing; a failure throws Error with the ORA- text.
    OracleConnection(const std::string& db_string, std::string db);
    OracleConnection(OracleConnection&&) noexcept;
    OracleConnection& operator=(OracleConnection&&) noexcept;
    ~OracleConnection();

    // Closes the connection; a failure is logged and swallowed.
    void close();

    std::optional<std::int64_t> get_db_id(const std::string& db_sid);
    std::vector<std::string> get_backup_pieces(const std::optional<DateTime>& from_date,
                                               const std::optional<DateTime>& to_date,
                                               const std::string& db_sid);
    bool is_rac_database();
    std::optional<std::int64_t> verify_registration(const std::string& source_name);

    const std::string& db_name() const { return name; }

private:
    std::unique_ptr<oci::Session> conn;
    std::string name;
};

}  // namespace pelicote
