#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DBCredentials/Credentials.h"
#include "Pelicote/JobMap.h"
#include "util/Platform.h"
#include "util/StringSet.h"

namespace pelicote {

// Finds the pieces the Nexhold holds and the catalog no longer lists, then removes them through
// RMAN (prune) or writes them by job to a CSV report.
void age_backup_pieces(const std::vector<std::string>& ora_pieces, const JobMap& dv_jobs,
                       const Credentials& credentials, size_t source_num, bool prune,
                       const std::optional<std::string>& output_directory,
                       const std::string& authfile);

// The aged handles of `dv_jobs`: those equal to no entry of `catalog`, in the map's order and
// each job's list order, every occurrence counted. The views point into `dv_jobs`.
std::vector<std::string_view> aged_handles(const StringSet& catalog, const JobMap& dv_jobs);

// The same against a catalog list, through a set built once and dropped on return.
std::vector<std::string_view> aged_handles(const std::vector<std::string>& ora_pieces,
                                           const JobMap& dv_jobs);

// The report's data rows: for each job with at least one aged handle, in the map's order, its
// id followed by its aged handles in list order. The views point into `dv_jobs`.
std::vector<std::vector<std::string_view>> report_rows(const StringSet& catalog,
                                                       const JobMap& dv_jobs);

std::vector<std::vector<std::string_view>> report_rows(const std::vector<std::string>& ora_pieces,
                                                       const JobMap& dv_jobs);

// The five lines of the RMAN script that deletes `aged` through an sbt_tape channel loading
// the media-management library of `os` from `home_dir` (none on Windows). `authfile` is the
// token file's path as given; handles are written between double quotes unchanged. Fails with
// an Error for a handle that holds a double quote or a line break, which no quoting can hold.
std::vector<std::string> rman_script_lines(platform::Os os, std::string_view home_dir,
                                           std::string_view instance, std::string_view authfile,
                                           const std::vector<std::string_view>& aged);

}  // namespace pelicote
