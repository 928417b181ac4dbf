// The log writer: up to 16 records separated by NUL. A record's first byte chooses its level
// (bits 0-1), its channel (bit 2), whether it carries a failure (bit 3; the failure's text is
// what follows the first "|") and whether its message is repeated past the length limit
// (bits 4 to 6, the first such record only). "TOKEN" in the input stands for the secret given
// to the log. The log then holds one line per record and one per failure, each with its level and
// channel, no control character, no line longer than the limit allows, and never the secret; a
// message with nothing to change is shown as it stands.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "util/Error.h"
#include "util/Log.h"
#include "util/Text.h"

using namespace pelicote;

namespace {

const std::string SECRET = "tok-9f3a7c-fuzz";
constexpr const char* LEVELS[] = {"DEBUG", "INFO", "WARNING", "ERROR"};
const log::Logger CHANNELS[] = {log::Logger("__main__"), log::Logger("DravelinAPI")};

struct Record {
    std::string line_start;  // "LEVEL:name:"
    std::string message;
    std::optional<std::string> failure;
};

// `lengthen` is true for the first record whose bits 4 to 6 are set: one long message is enough to
// reach the limit, and more would only slow each run.
Record write_record(std::string_view part, bool& lengthen) {
    const unsigned choice = part.empty() ? 0 : static_cast<unsigned char>(part[0]);
    if (!part.empty()) part.remove_prefix(1);
    const auto level = choice & 3;
    const log::Logger& channel = CHANNELS[(choice >> 2) & 1];
    Record record{std::string(LEVELS[level]) + ":" + channel.name() + ":", std::string(part), {}};
    if (choice & 8) {
        const size_t bar = part.find('|');
        record.message = std::string(part.substr(0, bar));
        record.failure = bar == std::string_view::npos ? "" : std::string(part.substr(bar + 1));
    }
    if ((choice & 112) == 112 && !record.message.empty() && std::exchange(lengthen, false))
        for (const std::string once = record.message; record.message.size() <= log::MAX_MESSAGE;)
            record.message += once;
    if (record.failure) {
        channel.error(record.message, Error(*record.failure));
        record.line_start = "ERROR:" + channel.name() + ":";
        return record;
    }
    using Write = void (log::Logger::*)(std::string_view) const;
    constexpr Write WRITES[] = {&log::Logger::debug, &log::Logger::info, &log::Logger::warning,
                                &log::Logger::error};
    (channel.*WRITES[level])(record.message);
    return record;
}

// Scans every byte of lines up to the limit: left out of coverage, which would only slow it.
#if defined(__clang__)
__attribute__((no_sanitize("coverage")))
#endif
bool has_control(std::string_view line) {
    for (size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c < 0x20 || c == 0x7f) return true;
        if (c == 0xc2 && i + 1 < line.size() &&
            (static_cast<unsigned char>(line[i + 1]) & 0xe0) == 0x80)
            return true;
    }
    return false;
}

// A message that the writer has no reason to change: short, printable, without the secret.
bool plain(const std::string& message) {
    return message.size() <= log::MAX_MESSAGE && !has_control(message) &&
           message.find(SECRET) == std::string::npos;
}

void check_line(std::string_view line, std::string_view start, const std::string& message,
                std::string_view input) {
    fuzz::check(line.starts_with(start), "a line without its level and channel", input);
    fuzz::check(!has_control(line), "a control character in the log", input);
    fuzz::check(line.size() <= start.size() + log::MAX_MESSAGE + 32, "a line over the limit",
                input);
    if (plain(message))
        fuzz::check(line.substr(start.size()) == message, "a plain message was changed", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::MemoryFile log_file("Pelicote.log");
    static const bool opened = (log::open_log_file(log_file.path()), log::hide(SECRET), true);
    (void)opened;
    std::string input(fuzz::as_text(data, size));
    for (size_t at = 0; (at = input.find("TOKEN", at)) != std::string::npos; at += SECRET.size())
        input.replace(at, 5, SECRET);

    log_file.write({});  // the log appends: emptied, it holds this input's records alone
    std::vector<Record> records;
    bool lengthen = true;
    for (auto part : fuzz::parts(input, 16)) records.push_back(write_record(part, lengthen));
    const std::string written = log_file.read();

    fuzz::check(written.find(SECRET) == std::string::npos, "the secret in the log", input);
    fuzz::check(written.ends_with('\n'), "a log that does not end with a line end", input);
    std::vector<std::string> lines = text::split(written.substr(0, written.size() - 1), "\n");
    size_t line = 0;
    for (const auto& record : records) {
        fuzz::check(line < lines.size(), "fewer lines than records", input);
        check_line(lines[line++], record.line_start, record.message, input);
        if (!record.failure) continue;
        fuzz::check(line < lines.size(), "a failure without its details line", input);
        check_line(lines[line++], "pelicote::Error: ", *record.failure, input);
    }
    fuzz::check(line == lines.size(), "more lines than records", input);
    return 0;
}
