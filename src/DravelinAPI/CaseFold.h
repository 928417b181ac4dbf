#pragma once

#include <string>
#include <string_view>

namespace pelicote {

// Unicode's full case folding of UTF-8 text, for comparisons that ignore case: every character
// becomes the one to three characters that CaseFolding.txt gives it with status C or F ("K" and
// the Kelvin sign to "k", "ß" to "ss", "ﬀ" to "ff", "İ" to "i" with a combining dot above), or
// stays as it is when the file lists none; for ASCII text the same as lower case. Bytes that are
// not well-formed UTF-8 are kept.
std::string case_fold(std::string_view utf8);

}  // namespace pelicote
