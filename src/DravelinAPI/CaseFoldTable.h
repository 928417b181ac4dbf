#pragma once

#include <span>

namespace pelicote {

// One code point's full case folding: one to three code points, unused places 0.
struct CaseFolding {
    char32_t code_point;
    char32_t folded[3];
};

// Unicode's full case folding, the mappings of status C and F of CaseFolding.txt, sorted by code
// point; every code point not listed folds to itself. Generated at build time from the file of
// the system's unicode-data package (tools/casefold_table.cpp).
std::span<const CaseFolding> case_foldings();

}  // namespace pelicote
