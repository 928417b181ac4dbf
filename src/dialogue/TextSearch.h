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

// Finds the earliest occurrence of any of a list of plain texts in output that grows at its
// end between calls. Each call searches only what was added since the last one, plus enough of
// the old end for an occurrence that straddles the two, so the whole wait costs time in
// proportion to the output.
class TextSearch {
  public:
    explicit TextSearch(std::vector<std::string> texts) : texts_(std::move(texts)) {}

    // `data` is the previous call's data with bytes appended. Returns the occurrence that
    // starts first (on a tie, of the earlier text in the list), or nothing when none of the
    // texts occurs yet.
    std::optional<TextMatch> find(std::string_view data);

  private:
    std::optional<size_t> find_text(std::string_view data, size_t index, size_t end) const;

    std::vector<std::string> texts_;
    size_t searched_ = 0;  // no occurrence ends within data[0, searched_)
};

}  // namespace pelicote::dialogue
