#pragma once

#include <optional>
#include <string>
#include <vector>

#include "DBCredentials/Credentials.h"
#include "Pelicote/JobMap.h"

namespace pelicote {

// Finds the pieces the Nexhold holds and the catalog no longer lists, then removes them through
// RMAN (prune) or writes them by job to a CSV report.
void age_backup_pieces(const std::vector<std::string>& ora_pieces, const JobMap& dv_jobs,
                       const Credentials& credentials, size_t source_num, bool prune,
                       const std::optional<std::string>& output_directory,
                       const std::string& authfile);

}  // namespace pelicote
