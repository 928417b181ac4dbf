#include "dialogue/TextSearch.h"

#include <algorithm>
#include <cstring>

namespace pelicote::dialogue {

namespace {

std::optional<size_t> search(std::string_view haystack, std::string_view needle) {
#ifdef __GLIBC__
    const void* hit = ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size());
    if (!hit) return std::nullopt;
    return static_cast<size_t>(static_cast<const char*>(hit) - haystack.data());
#else
    size_t at = haystack.find(needle);
    if (at == std::string_view::npos) return std::nullopt;
    return at;
#endif
}

}  // namespace

std::optional<TextMatch> TextSearch::find(std::string_view data) {
    std::optional<TextMatch> best;
    for (size_t i = 0; i < texts_.size(); ++i) {
        // A later text only wins by starting strictly ahead of the best so far.
        if (best && best->position == 0) break;
        size_t end =
            best ? std::min(data.size(), best->position + texts_[i].size() - 1) : data.size();
        if (auto at = find_text(data, i, end)) best = TextMatch{i, *at, texts_[i].size()};
    }
    searched_ = data.size();
    return best;
}

// The first occurrence of text `index` that lies within data[0, end) and was not there at the
// last call.
std::optional<size_t> TextSearch::find_text(std::string_view data, size_t index, size_t end) const {
    const std::string& text = texts_[index];
    if (text.empty()) return 0;
    size_t from = searched_ >= text.size() ? searched_ - text.size() + 1 : 0;
    if (end < from + text.size()) return std::nullopt;
    auto at = search(data.substr(from, end - from), text);
    if (!at) return std::nullopt;
    return from + *at;
}

}  // namespace pelicote::dialogue
