// RMAN's transcript: the handles it confirmed deleted and its RMAN-/ORA- lines, read line by line
// by RmanTranscriptReader, compared with a plain model of RMAN's output; and a transcript
// rendered from handles (each deleted, every other one also changed to UNAVAILABLE first)
// must give back exactly the deleted handles, in order. Fed as output in pieces of any size,
// the same text gives the same report, less a last line without its line feed.
// Input: free text (read as a transcript), then handles, parts separated by NUL.
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "Pelicote/prune/RmanTranscript.h"
#include "util/Text.h"

using namespace pelicote;

namespace {

struct Model {
    std::vector<std::string> confirmed;
    std::size_t messages = 0;
};

std::string strip(const std::string& line) {
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

// "deleted backup piece", then "backup piece handle=<H> RECID=..." on the next line.
Model model(const std::vector<std::string>& lines) {
    Model m;
    const std::string prefix = "backup piece handle=";
    std::string previous;
    for (const auto& raw : lines) {
        const std::string line = strip(raw);
        const auto recid = line.rfind(" RECID=");
        if (previous == "deleted backup piece" && line.rfind(prefix, 0) == 0) {
            if (recid != std::string::npos)
                m.confirmed.push_back(line.substr(prefix.size(), recid - prefix.size()));
        } else if (line.rfind("RMAN-", 0) == 0 || line.rfind("ORA-", 0) == 0) {
            ++m.messages;
        }
        previous = line;
    }
    return m;
}

RmanReport read(const std::vector<std::string>& lines) {
    RmanTranscriptReader reader;
    for (const auto& line : lines) reader.read_line(line);
    return reader.take();
}

std::vector<std::string> strings(const TextList& list) {
    return {list.begin(), list.end()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    const auto parts = fuzz::parts(input, 64);

    const std::vector<std::string> lines = text::split(parts[0], "\n");
    const RmanReport report = read(lines);
    const Model expected = model(lines);
    fuzz::check(strings(report.confirmed) == expected.confirmed,
                "confirmed handles differ from the model", input);
    fuzz::check(report.messages.size() + report.messages_left_out == expected.messages,
                "RMAN-/ORA- lines differ from the model", input);

    // The same output in pieces of a size the input chooses: the last line, which has no line
    // feed, is never read.
    const std::size_t piece =
        1 + (parts[0].empty() ? 0 : static_cast<unsigned char>(parts[0][0]) % 17);
    RmanTranscriptReader fed;
    for (std::size_t at = 0; at < parts[0].size(); at += piece)
        fed.feed(parts[0].substr(at, piece));
    const std::vector<std::string> whole_lines(lines.begin(), lines.end() - 1);
    fuzz::check(strings(fed.take().confirmed) == strings(read(whole_lines).confirmed),
                "output fed in pieces read differently", input);

    std::vector<std::string> rendered{"RMAN> run{", "RMAN-06207: WARNING: 1 objects"};
    std::vector<std::string> deleted;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string handle(parts[i]);
        if (handle.find_first_of("\r\n") != std::string::npos) continue;
        const std::string record =
            "backup piece handle=" + handle + " RECID=" + std::to_string(i) + " STAMP=7\r";
        if (i % 2) rendered.insert(rendered.end(), {"changed backup piece unavailable", record});
        rendered.insert(rendered.end(), {"deleted backup piece\r", record});
        deleted.push_back(handle);
    }
    fuzz::check(strings(read(rendered).confirmed) == deleted,
                "a rendered transcript's deletions were not read back", input);
    return 0;
}
