#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "util/TextArena.h"

namespace pelicote {

// What RMAN's own output says about a deletion.
struct RmanReport {
    // The handles that RMAN confirmed deleted: each "backup piece handle=H RECID=n STAMP=n" line
    // that directly follows a "deleted backup piece" line, in transcript order. A handle line
    // after anything else (CHANGE's "changed backup piece unavailable") confirms nothing.
    TextList confirmed;
    // RMAN's RMAN- and ORA- lines, trimmed, the first MESSAGES_KEPT of them.
    std::vector<std::string> messages;
    // How many more such lines there were.
    std::size_t messages_left_out = 0;

    static constexpr std::size_t MESSAGES_KEPT = 40;
};

// Reads RMAN's output line by line, as it comes, into an RmanReport.
class RmanTranscriptReader {
  public:
    // One line, without its line feed; a CR before it and blanks around it are ignored.
    void read_line(std::string_view line);

    const RmanReport& report() const { return report_; }
    RmanReport take() { return std::move(report_); }

  private:
    RmanReport report_;
    bool after_deleted_ = false;
};

// The report of the transcript file at `path`. Fails with an Error when it cannot be read.
RmanReport read_rman_transcript(const std::string& path);

}  // namespace pelicote
