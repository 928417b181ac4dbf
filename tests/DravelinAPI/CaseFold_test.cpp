#include "DravelinAPI/CaseFold.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "util/Utf8.h"

namespace pelicote {
namespace {

std::string utf8(char32_t cp) {
    std::string out;
    text::append_utf8(out, cp);
    return out;
}

// The full foldings (status C and F) of the data file, each as UTF-8, read here on their own
// rather than through the build's generator.
std::map<char32_t, std::string> full_foldings() {
    std::ifstream in(PELICOTE_CASE_FOLDING_TXT);
    std::map<char32_t, std::string> foldings;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string code, status, mapping;
        std::getline(fields, code, ';');
        std::getline(fields, status, ';');
        std::getline(fields, mapping, ';');
        if (status != " C" && status != " F") continue;
        std::istringstream points(mapping);
        std::string folded;
        for (std::string point; points >> point;)
            folded += utf8(static_cast<char32_t>(std::stoul(point, nullptr, 16)));
        foldings[static_cast<char32_t>(std::stoul(code, nullptr, 16))] = folded;
    }
    return foldings;
}

TEST(CaseFold, AgreesWithTheUnicodeDataFileOnEveryCodePoint) {
    const auto foldings = full_foldings();
    ASSERT_GT(foldings.size(), 1400u) << "read " << PELICOTE_CASE_FOLDING_TXT;
    std::size_t mismatches = 0;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;  // surrogates are no UTF-8 characters
        auto it = foldings.find(cp);
        const std::string expected = it == foldings.end() ? utf8(cp) : it->second;
        if (case_fold(utf8(cp)) != expected && ++mismatches <= 10)
            ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned long>(cp);
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(CaseFold, FoldsWhatTheOldHandTableMissed) {
    const std::pair<std::string, std::string> cases[] = {
        {"\xE2\x84\xAA", "k"},                     // KELVIN SIGN
        {"\xEF\xAC\x80", "ff"},                    // LATIN SMALL LIGATURE FF
        {"\xC6\xAF", "\xC6\xB0"},                  // Ư -> ư
        {"RAC\xE2\x84\xAA_1", "rack_1"},           // an instance name around one
        {"\xF0\x90\xB2\x80", "\xF0\x90\xB3\x80"},  // OLD HUNGARIAN CAPITAL LETTER A
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(case_fold(in), out) << in;
}

}  // namespace
}  // namespace pelicote
