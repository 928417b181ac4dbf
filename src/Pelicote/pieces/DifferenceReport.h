#pragma once

#include <string>
#include <vector>

#include "Pelicote/pieces/AgedPieces.h"

namespace pelicote {

// Writes `rows` to `path` as CSV: the header "JobID","PieceList", then one row per job, its id
// and its handles. The file appears under its name only whole; a failure throws and leaves no
// file there.
void write_job_rows(const std::string& path, const std::vector<JobRow>& rows);

// The same also while a signal stops the run, for what a stopping run must still leave behind.
void write_job_rows_while_stopping(const std::string& path, const std::vector<JobRow>& rows);

}  // namespace pelicote
