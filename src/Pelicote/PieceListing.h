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
DvListing get_dv_backup_pieces(const Credentials& credentials, const DateTime& start_time,
                               const DateTime& end_time, size_t source_num);

}  // namespace pelicote
