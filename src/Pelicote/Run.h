#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DBCredentials/Credentials.h"
#include "OraConn/OracleConnection.h"
#include "util/DateTime.h"
#include "util/TextArena.h"

namespace pelicote {

// The whole run, from the command line to "Script complete". Returns the exit status; an
// ExitRequest or a failure outside the per-source loop escapes to main().
int run(const std::vector<std::string>& argv);

// Opens the run's connection to the recovery catalog.
OracleConnection establish_connection(const Credentials& credentials);

// The handles that the catalog lists as available for the database of DBID `db_id` within the
// range.
TextList get_ora_backup_pieces(OracleConnection& catalog, const std::optional<DateTime>& from_date,
                               const std::optional<DateTime>& to_date, std::int64_t db_id);

}  // namespace pelicote
