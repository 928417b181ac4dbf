#include "TextSearch.h"

#include <algorithm>

namespace pelicote::dialogue {

namespace {

// The first occurrence of text `index` within output[from, end), if any.
std::optional<TextMatch> find_within(std::string_view output, const std::vector<std::string>& texts,
                                     size_t index, size_t from, size_t end) {
    const std::string& text = texts[index];
    if (end < from + text.size()) return std::nullopt;
    size_t at = output.substr(from, end - from).find(text);
    if (at == std::string_view::npos) return std::nullopt;
    return TextMatch{index, from + at, text.size()};
}

}  // namespace

// A later text is looked for only where it would start strictly ahead of the best so far.
std::optional<TextMatch> find_first(std::string_view output, const std::vector<std::string>& texts,
                                    size_t searched) {
    std::optional<TextMatch> best;
    for (size_t i = 0; i < texts.size() && !(best && best->position == 0); ++i) {
        size_t length = texts[i].size();
        size_t from = length > 0 && searched >= length ? searched - length + 1 : 0;
        size_t end = best ? std::min(output.size(), best->position + length - 1) : output.size();
        if (auto match = find_within(output, texts, i, from, end)) best = match;
    }
    return best;
}

}  // namespace pelicote::dialogue
