#pragma once

#include <string>
#include <string_view>

namespace pelicote {

// Unicode case folding of UTF-8 text, for comparisons that ignore case. ASCII letters become
// lower case; so do the letters of Latin-1, Latin Extended-A, Latin Extended Additional, Greek,
// Cyrillic, Armenian, the Roman numerals, circled and fullwidth Latin letters and Deseret, with
// the full foldings that lengthen a letter ("ß" and "ẞ" to "ss", "İ" to "i" with a combining dot
// above, "ŉ" to "ʼn"). Other characters, and bytes that are not well-formed UTF-8, are kept.
std::string case_fold(std::string_view utf8);

}  // namespace pelicote
