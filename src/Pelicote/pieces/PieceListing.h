#pragma once

#include <optional>
#include <string>

#include "DBCredentials/Credentials.h"
#include "Pelicote/pieces/JobMap.h"
#include "util/Csv.h"
#include "util/DateTime.h"
#include "util/StringSet.h"

namespace pelicote {

// One listing of the Nexhold's jobs for a source: all nothing when the agent tool found no
// backup jobs. Each job holds the handles that were read against the catalog and kept.
struct DvListing {
    std::optional<JobMap> jobs;
    std::optional<std::string> db_id;
    std::optional<std::string> db_name;
};

// Runs the agent tool's -getJobsBkpPieces for source `source_num` and reads its listing file
// against `catalog` (read_dv_listing). Failures are logged and passed on as Error.
DvListing get_dv_backup_pieces(const Credentials& credentials, const DateTime& start_time,
                               const DateTime& end_time, size_t source_num,
                               const StringSet& catalog);

// Runs the agent tool's listing for source `source_num` again (as get_dv_backup_pieces does)
// and returns those of its handles, every occurrence, that `asked` holds. A listing of no
// backup jobs holds none. Failures are logged and passed on as Error.
TextList get_still_listed(const Credentials& credentials, const DateTime& start_time,
                          const DateTime& end_time, size_t source_num, const StringSet& asked);

// The handles of the listing file at `path` that `asked` holds, in file order, every
// occurrence. Fails as read_dv_listing does.
TextList read_still_listed(const std::string& path, const StringSet& asked);

// Reads a listing file (CSV): two rows skipped, the database row (identifier, name), then one
// job row per job (id, then its handles; a later row of the same id replaces the earlier).
// Of a job's handles only those equal to no entry of `catalog` are kept, in row order and every
// occurrence: the job's candidates for ageing. A job left with none keeps its place. The file is
// read a chunk at a time, so the handles that the catalog holds are never held here.
// Fails with an Error when the file cannot be read as CSV, ends before its database row, that
// row has fewer than two fields, or a job row is blank. Logs nothing.
DvListing read_dv_listing(const std::string& path, const StringSet& catalog);
// The same from `reader`, whose input `path` names in messages.
DvListing read_dv_listing(csv::Reader reader, const std::string& path, const StringSet& catalog);

}  // namespace pelicote
