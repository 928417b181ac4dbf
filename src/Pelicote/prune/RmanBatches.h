#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "Pelicote/prune/RmanDialogue.h"
#include "Pelicote/prune/RmanTranscript.h"

namespace pelicote {

// Writes the script of one batch to the script's path; throws when it cannot.
using BatchScriptWriter = std::function<void(std::span<const std::string_view> batch)>;

// How the batches went.
struct BatchRun {
    std::size_t batches = 0;  // how many there were
    std::size_t run = 0;      // how many RMAN was given
    bool stopped = false;     // a batch stopped the rest: RMAN gone, a question, a failed write
    std::string why_stopped;
};

// "SALESPRD: RMAN deleted 12,000 of 100,000 aged pieces": the progress after each batch. On a
// terminal it is one line that each batch rewrites; it is logged (INFO) in any case.
class PruneProgress {
  public:
    PruneProgress(std::string sid, std::size_t total, bool on_terminal);
    ~PruneProgress();
    PruneProgress(const PruneProgress&) = delete;
    PruneProgress& operator=(const PruneProgress&) = delete;

    void batch_done(std::size_t batch, std::size_t batches, std::size_t confirmed);

  private:
    std::string sid_;
    std::size_t total_;
    bool on_terminal_;
    bool shown_ = false;
};

// 12000 as "12,000".
std::string grouped(std::size_t n);

// Deletes `named` through `session` in batches of at most RMAN_BATCH handles, one script per
// batch (written by `write_script` to `script_path`, the first one already written). A batch
// that RMAN fails goes on with the next; RMAN's end, a confirmation question or a script that
// cannot be written stops them all. Everything RMAN prints reaches `reader`. An interruption
// passes through between batches or during one, with `reader` holding what RMAN printed.
BatchRun run_batches(RmanSession& session, std::span<const std::string_view> named,
                     const std::string& script_path, const BatchScriptWriter& write_script,
                     RmanTranscriptReader& reader, PruneProgress& progress);

}  // namespace pelicote
