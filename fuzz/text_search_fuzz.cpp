// The dialogue's search for awaited texts in output that grows between calls, compared with
// std::string::find on all the output so far: the occurrence that starts first wins, the
// earlier text of the list on a tie. Input: up to four texts, then the output, separated by
// NUL; the first byte of the output chooses how it grows.
#include "FuzzSupport.h"
#include "dialogue/TextSearch.h"

using namespace pelicote;
using dialogue::TextMatch;

namespace {

std::optional<TextMatch> model(const std::vector<std::string>& texts, std::string_view data) {
    std::optional<TextMatch> best;
    for (size_t i = 0; i < texts.size(); ++i) {
        size_t at = std::string(data).find(texts[i]);
        if (at != std::string::npos && (!best || at < best->position))
            best = TextMatch{i, at, texts[i].size()};
    }
    return best;
}

bool same(const std::optional<TextMatch>& a, const std::optional<TextMatch>& b) {
    if (!a || !b) return !a && !b;
    return a->index == b->index && a->position == b->position && a->length == b->length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    auto pieces = fuzz::parts(input, 5);
    if (pieces.size() < 2 || pieces.back().empty()) return 0;
    std::string_view output = pieces.back();
    const unsigned step = static_cast<unsigned char>(output[0]) % 16 + 1;
    output.remove_prefix(1);
    const std::vector<std::string> texts(pieces.begin(), pieces.end() - 1);
    for (size_t seen = 0;;) {
        const size_t searched = seen;
        seen = std::min(output.size(), seen + step);
        const auto found = dialogue::find_first(output.substr(0, seen), texts, searched);
        fuzz::check(same(found, model(texts, output.substr(0, seen))), "search differs from find",
                    input);
        if (found || seen == output.size()) break;
    }
    return 0;
}
