#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelicote::dialogue {

struct TextMatch {
    size_t index;     // of the text in the list
    size_t position;  // where the occurrence starts
    size_t length;
};

// The occurrence of any of `texts` in `output` that starts first (on a tie, of the earlier text
// in the list), or nothing when none occurs. For output that grows at its end between calls:
// occurrences lying wholly within output[0, searched) are taken to have been looked for by an
// earlier call and are not looked for again, so that a wait searches each byte about once
// per text however the output arrives.
std::optional<TextMatch> find_first(std::string_view output, const std::vector<std::string>& texts,
                                    size_t searched = 0);

}  // namespace pelicote::dialogue
