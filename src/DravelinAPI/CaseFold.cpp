#include "DravelinAPI/CaseFold.h"

#include <array>
#include <optional>

namespace pelicote {

namespace {

// How the code points of one range fold: all of them by `delta`, or, in the alternating
// upper/lower blocks, only those of one parity by +1.
enum class Rule { Offset, EvenUpper, OddUpper };

struct Range {
    char32_t first;
    char32_t last;
    Rule rule;
    int delta;
};

constexpr std::array<Range, 32> RANGES{{
    {0x0041, 0x005A, Rule::Offset, 32},   {0x00B5, 0x00B5, Rule::Offset, 775},
    {0x00C0, 0x00D6, Rule::Offset, 32},   {0x00D8, 0x00DE, Rule::Offset, 32},
    {0x0100, 0x012F, Rule::EvenUpper, 1}, {0x0132, 0x0137, Rule::EvenUpper, 1},
    {0x0139, 0x0148, Rule::OddUpper, 1},  {0x014A, 0x0177, Rule::EvenUpper, 1},
    {0x0178, 0x0178, Rule::Offset, -121}, {0x0179, 0x017E, Rule::OddUpper, 1},
    {0x017F, 0x017F, Rule::Offset, -268}, {0x0386, 0x0386, Rule::Offset, 38},
    {0x0388, 0x038A, Rule::Offset, 37},   {0x038C, 0x038C, Rule::Offset, 64},
    {0x038E, 0x038F, Rule::Offset, 63},   {0x0391, 0x03A1, Rule::Offset, 32},
    {0x03A3, 0x03AB, Rule::Offset, 32},   {0x03C2, 0x03C2, Rule::Offset, 1},
    {0x0400, 0x040F, Rule::Offset, 80},   {0x0410, 0x042F, Rule::Offset, 32},
    {0x0460, 0x0481, Rule::EvenUpper, 1}, {0x048A, 0x04BF, Rule::EvenUpper, 1},
    {0x04C0, 0x04C0, Rule::Offset, 15},   {0x04C1, 0x04CE, Rule::OddUpper, 1},
    {0x04D0, 0x052F, Rule::EvenUpper, 1}, {0x0531, 0x0556, Rule::Offset, 48},
    {0x1E00, 0x1E95, Rule::EvenUpper, 1}, {0x1EA0, 0x1EFF, Rule::EvenUpper, 1},
    {0x2160, 0x216F, Rule::Offset, 16},   {0x24B6, 0x24CF, Rule::Offset, 26},
    {0xFF21, 0xFF3A, Rule::Offset, 32},   {0x10400, 0x10427, Rule::Offset, 40},
}};

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The foldings that turn one letter into two.
std::optional<std::u32string_view> full_folding(char32_t cp) {
    switch (cp) {
        case 0x00DF:
            return U"ss";
        case 0x1E9E:
            return U"ss";
        case 0x0130:
            return U"i\u0307";
        case 0x0149:
            return U"\u02BCn";
        default:
            return std::nullopt;
    }
}

char32_t simple_folding(char32_t cp) {
    for (const Range& r : RANGES) {
        if (cp < r.first || cp > r.last) continue;
        if (r.rule == Rule::Offset) return static_cast<char32_t>(static_cast<int>(cp) + r.delta);
        bool odd = cp % 2 == 1;
        bool upper = r.rule == Rule::EvenUpper ? !odd : odd;
        return upper ? cp + 1 : cp;
    }
    return cp;
}

// Decodes one well-formed UTF-8 sequence at the front of `in`, giving its code point and
// length; nothing for a byte that does not start one.
std::optional<std::pair<char32_t, size_t>> decode(std::string_view in) {
    auto byte = [&in](size_t i) { return static_cast<unsigned char>(in[i]); };
    unsigned char lead = byte(0);
    size_t length = lead < 0x80                    ? 1
                    : lead >= 0xC2 && lead <= 0xDF ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    if (length == 0 || in.size() < length) return std::nullopt;
    char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < smallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return std::nullopt;
    return std::pair{cp, length};
}

}  // namespace

std::string case_fold(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    while (!utf8.empty()) {
        auto decoded = decode(utf8);
        if (!decoded) {
            out += utf8.front();
            utf8.remove_prefix(1);
            continue;
        }
        auto [cp, length] = *decoded;
        if (auto full = full_folding(cp)) {
            for (char32_t c : *full) append_utf8(out, c);
        } else {
            append_utf8(out, simple_folding(cp));
        }
        utf8.remove_prefix(length);
    }
    return out;
}

}  // namespace pelicote
