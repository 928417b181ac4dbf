#pragma once

#include <optional>
#include <string>

#include "DBCredentials/Credentials.h"
#include "Pelicote/JobMap.h"
#include "util/DateTime.h"

namespace pelicote {

// One listing of the Nexhold's jobs for a source: all nothing when the agent tool found no
// backup jobs.
struct DvListing {
    std::optional<JobMap> jobs;
    std::optional<std::string> db_id;
    std::optional<std::string> db_name;
};

// Runs the agent tool's -getJobsBkpPieces for source `source_num` and reads its listing file.
// Failures are logged and passed on as Error.
DvListing get_dv_backup_pieces(const Credentials& credentials, const DateTime& start_time,
                               const DateTime& end_time, size_t source_num);

// Reads a listing file (CSV): two rows skipped, the database row (identifier, name), then one
// job row per job (id, then its handles; a later row of the same id replaces the earlier).
// Fails with an Error when the file cannot be read as CSV, ends before its database row, that
// row has fewer than two fields, or a job row is blank. Logs nothing.
DvListing read_dv_listing(const std::string& path);

}  // namespace pelicote
