#include "CaseFold.h"

#include <algorithm>
#include <optional>

#include "CaseFoldTable.h"
#include "util/Utf8.h"

namespace pelicote {

namespace {

// Appends the full folding of `cp`: the table's code points, or `cp` itself when it has none.
void append_folded(std::string& out, char32_t cp) {
    if (cp < 0x80) {  // the common case, without a search
        out += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp);
        return;
    }
    auto table = case_foldings();
    auto it = std::lower_bound(table.begin(), table.end(), cp,
                               [](const CaseFolding& f, char32_t c) { return f.code_point < c; });
    if (it == table.end() || it->code_point != cp) return text::append_utf8(out, cp);
    for (char32_t c : it->folded)
        if (c != 0) text::append_utf8(out, c);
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
        append_folded(out, cp);
        utf8.remove_prefix(length);
    }
    return out;
}

}  // namespace pelicote
