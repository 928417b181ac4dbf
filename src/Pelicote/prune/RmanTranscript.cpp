#include "Pelicote/prune/RmanTranscript.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "util/Error.h"
#include "util/Paths.h"

namespace pelicote {

namespace {

constexpr std::string_view DELETED = "deleted backup piece";
constexpr std::string_view HANDLE = "backup piece handle=";
constexpr std::string_view RECID = " RECID=";
constexpr std::string_view MISMATCHED = "RMAN-06214:";
constexpr std::string_view PIECE = "Backup Piece";

// `line` without the blanks and CR around it.
std::string_view trimmed(std::string_view line) {
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

void RmanTranscriptReader::read_line(std::string_view line) {
    const std::string_view text = trimmed(line);
    const bool confirms = after_deleted_ && text.starts_with(HANDLE);
    after_deleted_ = text == DELETED;
    if (confirms) {
        // The handle runs to the last " RECID=": a handle may hold that text itself, RMAN's
        // record numbers never do.
        const std::string_view rest = text.substr(HANDLE.size());
        const auto end = rest.rfind(RECID);
        if (end != std::string_view::npos) report_.confirmed.push_back(rest.substr(0, end));
        return;
    }
    if (!text.starts_with("RMAN-") && !text.starts_with("ORA-")) return;
    if (text.starts_with(MISMATCHED)) {
        const std::string_view object = trimmed(text.substr(MISMATCHED.size()));
        if (object.starts_with(PIECE)) report_.kept.push_back(trimmed(object.substr(PIECE.size())));
    }
    if (report_.messages.size() < RmanReport::MESSAGES_KEPT)
        report_.messages.emplace_back(text);
    else
        ++report_.messages_left_out;
}

void RmanTranscriptReader::feed(std::string_view bytes) {
    for (auto end = bytes.find('\n'); end != std::string_view::npos; end = bytes.find('\n')) {
        if (partial_.empty()) {
            read_line(bytes.substr(0, end));
        } else {
            partial_.append(bytes.substr(0, end));
            read_line(partial_);
            partial_.clear();
        }
        bytes.remove_prefix(end + 1);
    }
    partial_.append(bytes);
}

RmanReport read_rman_transcript(const std::string& path) {
    std::ifstream file(paths::native(path), std::ios::binary);
    if (!file)
        throw Error(
            fmt::format("Could not read RMAN's transcript {}: {}", path, std::strerror(errno)));
    RmanTranscriptReader reader;
    for (std::string line; std::getline(file, line);) reader.read_line(line);
    if (file.bad())
        throw Error(
            fmt::format("Could not read RMAN's transcript {}: {}", path, std::strerror(errno)));
    return reader.take();
}

}  // namespace pelicote
