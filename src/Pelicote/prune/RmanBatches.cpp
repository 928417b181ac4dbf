#include "Pelicote/prune/RmanBatches.h"

#include <fmt/format.h>

#include <iostream>

#include "Pelicote/prune/RmanScript.h"
#include "Pelicote/site/Installation.h"
#include "util/Interrupt.h"
#include "util/Log.h"
#include "util/RunClock.h"

namespace pelicote {

namespace {

// The one place that decides whether another batch may start: a signal that asked the run to
// stop ends the deletions here, between two batches, and so does a log that can no longer be
// written, since a deletion must be on record.
bool may_start_batch(BatchRun& run) {
    interrupt::check();
    if (!log::write_failed()) return true;
    run.stopped = true;
    run.why_stopped = "Pelicote's log cannot be written, so no further RMAN deletion is started";
    return false;
}

std::size_t batch_count(std::size_t handles) {
    return (handles + RMAN_BATCH - 1) / RMAN_BATCH;
}

// Whether the run stops after a batch that ended as `end`.
bool stops(ScriptEnd end, const std::string& detail, BatchRun& run) {
    switch (end) {
        case ScriptEnd::completed:
        case ScriptEnd::failed:
            return false;
        case ScriptEnd::asked:
            run.why_stopped = "RMAN asked to confirm a deletion";
            return true;
        case ScriptEnd::rman_gone:
            run.why_stopped = detail;
            return true;
    }
    return true;
}

}  // namespace

std::string grouped(std::size_t n) {
    const std::string digits = std::to_string(n);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

PruneProgress::PruneProgress(std::string sid, std::size_t total, bool on_terminal)
    : sid_(std::move(sid)), total_(total), on_terminal_(on_terminal) {}

PruneProgress::~PruneProgress() {
    if (shown_) std::cout << std::endl;
}

void PruneProgress::batch_done(std::size_t batch, std::size_t batches, std::size_t confirmed) {
    const std::string line = fmt::format("{}: RMAN deleted {} of {} aged pieces", sid_,
                                         grouped(confirmed), grouped(total_));
    logger.info(run_clock::stamped(fmt::format("{} (batch {} of {})", line, batch, batches)));
    if (!on_terminal_) return;
    // "\r" takes the line back to its start; the counts only grow, so nothing of the line
    // before stands out past its end.
    std::cout << '\r' << line << std::flush;
    shown_ = true;
}

BatchRun run_batches(RmanSession& session, std::span<const std::string_view> named,
                     const std::string& script_path, const BatchScriptWriter& write_script,
                     RmanTranscriptReader& reader, PruneProgress& progress) {
    BatchRun run;
    run.batches = batch_count(named.size());
    for (std::size_t b = 0; b < run.batches; ++b) {
        if (!may_start_batch(run)) return run;
        if (b > 0) {
            try {
                write_script(named.subspan(b * RMAN_BATCH)
                                 .first(std::min(RMAN_BATCH, named.size() - b * RMAN_BATCH)));
            } catch (const std::exception& failure) {
                logger.error("Something went wrong when trying to write RMAN script");
                logger.exception(failure);
                run.stopped = true;
                run.why_stopped = failure.what();
                return run;
            }
        }
        std::string detail;
        const ScriptEnd end = session.run_script(script_path, reader, detail);
        ++run.run;
        progress.batch_done(b + 1, run.batches, reader.report().confirmed.size());
        if (stops(end, detail, run)) {
            run.stopped = true;
            return run;
        }
    }
    return run;
}

}  // namespace pelicote
