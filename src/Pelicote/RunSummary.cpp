#include "Pelicote/RunSummary.h"

#include <nlohmann/json.hpp>

#include "util/Error.h"
#include "util/OutFile.h"
#include "util/Paths.h"

namespace pelicote {

namespace {

using Json = nlohmann::ordered_json;

const char* outcome_name(SourceOutcome outcome) {
    switch (outcome) {
        case SourceOutcome::completed:
            return "completed";
        case SourceOutcome::failed:
            return "failed";
        case SourceOutcome::interrupted:
            return "interrupted";
        case SourceOutcome::not_reached:
            break;
    }
    return "not reached";
}

Json source_json(const SourceSummary& source) {
    Json out{{"name", source.name}, {"outcome", outcome_name(source.outcome)}};
    if (!source.reason.empty()) out["reason"] = source.reason;
    if (source.mode) out["mode"] = *source.mode;
    Json counts = Json::object();
    for (const auto& [name, count] : source.counts) counts[name] = count;
    Json files = Json::object();
    for (const auto& [name, path] : source.files) files[name] = path;
    out["counts"] = std::move(counts);
    out["files"] = std::move(files);
    return out;
}

// Every text is replaced where it is not valid UTF-8 (a handle in a path, say), so that the
// file is always one a JSON reader takes.
std::string dump(const Json& json) {
    return json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Where a prune's aged pieces ended. "deleted" only where the Nexhold could be asked: without
// it nothing is proven, and "confirmed" alone says what RMAN reported.
void add_prune_classes(SourceSummary& source, const AgeingSummary& ageing) {
    source.counts.emplace_back("confirmed", ageing.confirmed);
    if (ageing.proven) source.counts.emplace_back("deleted", ageing.deleted);
    const struct {
        const char* name;
        std::size_t count;
        const std::string& file;
    } classes[] = {{"kept_by_rman", ageing.kept, ageing.kept_file},
                   {"unknown_to_rman", ageing.unknown, ageing.unknown_file},
                   {"not_deleted", ageing.not_deleted, ageing.not_deleted_file}};
    for (const auto& c : classes) {
        source.counts.emplace_back(c.name, c.count);
        if (!c.file.empty()) source.files.emplace_back(c.name, c.file);
    }
}

}  // namespace

void add_ageing(SourceSummary& source, const AgeingSummary& ageing, bool prune) {
    source.mode = prune ? "prune" : "report";
    source.counts.emplace_back("aged", ageing.pieces);
    source.counts.emplace_back("jobs", ageing.jobs);
    source.counts.emplace_back("withheld", ageing.withheld);
    if (!ageing.file.empty())
        source.files.emplace_back(prune ? "transcript" : "report", ageing.file);
    if (prune) add_prune_classes(source, ageing);
    if (!prune && ageing.preview) {
        source.counts.emplace_back("rman_unavailable", ageing.preview->unavailable);
        source.counts.emplace_back("rman_expired", ageing.preview->expired);
        source.counts.emplace_back("rman_unrecorded", ageing.preview->unrecorded);
    }
}

std::string exit_status_meaning(int status) {
    switch (status) {
        case 0:
            return "every source completed";
        case 1:
            return "the run stopped before or after its sources";
        case 2:
            return "command-line error";
        case 3:
            return "the run reached \"Script complete\" but at least one source failed";
        case 4:
            return "the log could not be written: the run's record is incomplete";
        case 130:
            return "interrupted by SIGINT";
        case 143:
            return "ended by SIGTERM or SIGHUP";
        default:
            return "unknown";
    }
}

std::string summary_json(const RunSummary& summary) {
    Json out{{"program", "pelicote"},     {"version", summary.version},
             {"pid", summary.pid},        {"started", summary.started},
             {"ended", summary.ended},    {"seconds", summary.seconds},
             {"mode", summary.mode},      {"exit_status", summary.exit_status},
             {"meaning", summary.meaning}};
    if (!summary.reason.empty()) out["reason"] = summary.reason;
    out["log"] = summary.log;
    out["job_results"] = summary.job_results;
    out["sources"] = Json::array();
    for (const auto& source : summary.sources) out["sources"].push_back(source_json(source));
    return dump(out);
}

void write_run_summary(const std::string& path, const RunSummary& summary) {
    // Written at the end of every run, an interrupted one included.
    WholeFile file = WholeFile::create(path);
    file.out().write(summary_json(summary));
    file.commit_even_if_interrupted();
}

}  // namespace pelicote
