#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Pelicote/Ageing.h"

namespace pelicote {

// How one source's turn ended, as a monitor reads it.
enum class SourceOutcome { completed, failed, interrupted, not_reached };

// What one source's turn did: counts and files are named, so that a kind of aged piece or a
// file the ageing learns to tell apart is one more entry, not a change of the format.
struct SourceSummary {
    std::string name{};
    SourceOutcome outcome = SourceOutcome::not_reached;
    std::string reason{};               // failed: the failure's text, on one line
    std::optional<std::string> mode{};  // "report" or "prune", once chosen
    std::vector<std::pair<std::string, std::size_t>> counts{};
    std::vector<std::pair<std::string, std::string>> files{};
};

// What a whole run did, for the file that monitoring reads.
struct RunSummary {
    std::string version;
    long pid = 0;
    std::string started;  // UTC, ISO 8601
    std::string ended;
    double seconds = 0;
    std::string mode;  // "report", "prune", or "menu" (chosen per source at the prompt)
    int exit_status = 0;
    std::string meaning;  // what the exit status says
    std::string reason;   // why the run itself stopped early; empty when it did not
    std::string log;      // the log's path
    std::string job_results;
    std::vector<SourceSummary> sources;
};

// The counts and files of an ageing, by name, as the source's numbers line gives them.
void add_ageing(SourceSummary& source, const AgeingSummary& ageing, bool prune);

// What `status` means, in the words of the help's list of exit statuses.
std::string exit_status_meaning(int status);

// The summary as JSON text (keys in a fixed order, two-space indent, a final line end).
std::string summary_json(const RunSummary& summary);

// Writes the summary to `path` whole: under a temporary name in the same folder, synced, then
// renamed. Unlike a report, it is written also after a signal, since an interrupted run is one
// a monitor must see. Fails with an Error naming the path; nothing then stands under it.
void write_run_summary(const std::string& path, const RunSummary& summary);

}  // namespace pelicote
