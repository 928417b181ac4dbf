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
    // that directly follows a "deleted backup piece" line, in output order.
    TextList confirmed;
    // The handles that RMAN listed as mismatched and kept (RMAN-06214 "Backup Piece H" lines
    // after RMAN-06207): EXPIRED in its records yet found on the media, or AVAILABLE and not
    // found.
    TextList kept;
    // RMAN's RMAN- and ORA- lines, trimmed, the first MESSAGES_KEPT of them.
    std::vector<std::string> messages;
    // How many more such lines there were.
    std::size_t messages_left_out = 0;

    static constexpr std::size_t MESSAGES_KEPT = 40;
};

// Reads RMAN's output as it comes into an RmanReport. Only RMAN's own lines count: its echo of
// a script starts each line with "RMAN> " or "<n>> ", so a handle in the echo never reads as
// one of them.
class RmanTranscriptReader {
  public:
    // One line, without its line feed; a CR before it and blanks around it are ignored.
    void read_line(std::string_view line);
    // Output in pieces of any size; each line is read once its line feed has come. A last line
    // without its line feed (output cut off) is never read: half a handle confirms nothing.
    void feed(std::string_view bytes);

    const RmanReport& report() const { return report_; }
    RmanReport take() { return std::move(report_); }

  private:
    RmanReport report_;
    std::string partial_;
    bool after_deleted_ = false;
};

// The report of the transcript file at `path`. Fails with an Error when it cannot be read.
RmanReport read_rman_transcript(const std::string& path);

}  // namespace pelicote
