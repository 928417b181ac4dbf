#include "dialogue/TextSearch.h"

#include <algorithm>
#include <cstring>

namespace pelicote::dialogue {

namespace {

// How common a byte is likely to be in program output: lower is rarer. Prompts usually hold
// punctuation ("> ", ": "), which output text holds far less often than letters and spaces.
int commonness(unsigned char c) {
    if (c == ' ' || c == '\n') return 4;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return 3;
    if (c >= 'A' && c <= 'Z') return 2;
    return 1;
}

// The offset in `needle` of its rarest-looking byte.
size_t anchor_of(std::string_view needle) {
    size_t anchor = needle.size() - 1;
    for (size_t i = needle.size(); i-- > 0;)
        if (commonness(needle[i]) < commonness(needle[anchor])) anchor = i;
    return anchor;
}

std::optional<size_t> search_general(std::string_view haystack, std::string_view needle) {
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

// memchr() skips output many times faster than a general search as long as the anchor byte is
// rare; once it proves common the general search, linear in any case, takes over.
std::optional<size_t> search(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) return 0;
    if (haystack.size() < needle.size()) return std::nullopt;
    size_t anchor = anchor_of(needle);
    const char* first = haystack.data();
    const char* last = first + haystack.size() - needle.size();  // the last possible start
    size_t misses = 0;
    for (const char* start = first; start <= last;) {
        const void* hit = std::memchr(start + anchor, needle[anchor], last - start + 1);
        if (!hit) return std::nullopt;
        start = static_cast<const char*>(hit) - anchor;
        if (std::memcmp(start, needle.data(), needle.size()) == 0) return start - first;
        if (++misses > 64 + static_cast<size_t>(start - first) / 64) {
            auto at = search_general(haystack.substr(start - first + 1), needle);
            if (!at) return std::nullopt;
            return start - first + 1 + *at;
        }
        ++start;
    }
    return std::nullopt;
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
