#include "SimNls.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace ocisim {

namespace {

struct Charset {
    const char* name;
    ub2 id;
};

constexpr std::array<Charset, 7> kCharsets{{{"US7ASCII", US7ASCII_ID},
                                            {"WE8ISO8859P1", WE8ISO8859P1_ID},
                                            {"WE8ISO8859P15", WE8ISO8859P15_ID},
                                            {"WE8MSWIN1252", WE8MSWIN1252_ID},
                                            {"UTF8", UTF8_ID},
                                            {"AL32UTF8", AL32UTF8_ID},
                                            {"AL16UTF16", AL16UTF16_ID}}};

using Months = std::array<const char*, 12>;
constexpr Months kEnglishMonths{"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
constexpr Months kGermanMonths{"JAN", "FEB", "MRZ", "APR", "MAI", "JUN",
                               "JUL", "AUG", "SEP", "OKT", "NOV", "DEZ"};

std::string upper(std::string_view text) {
    std::string out;
    for (char c : text) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::optional<ub2> charset_id(std::string_view name) {
    for (const Charset& c : kCharsets)
        if (upper(name) == c.name) return c.id;
    return std::nullopt;
}

bool known_id(ub2 id) {
    for (const Charset& c : kCharsets)
        if (c.id == id) return true;
    return false;
}

const Months* months_of(std::string_view language) {
    if (language == "AMERICAN" || language == "ENGLISH") return &kEnglishMonths;
    if (language == "GERMAN") return &kGermanMonths;
    return nullptr;
}

// Applies NLS_LANG to `nls`; false when it names something unknown.
bool apply_nls_lang(std::string_view value, ClientNls& nls) {
    auto dot = value.find('.');
    std::string_view locale = value.substr(0, dot);
    if (dot != std::string_view::npos) {
        auto id = charset_id(value.substr(dot + 1));
        if (!id) return false;
        nls.charset = *id;
    }
    std::string language = upper(locale.substr(0, locale.find('_')));
    if (language.empty()) return true;
    if (!months_of(language)) return false;
    nls.language = language;
    return true;
}

}  // namespace

std::optional<ClientNls> client_nls(ub2 charset, ub2 ncharset) {
    ClientNls nls;
    const char* nls_lang = std::getenv("NLS_LANG");
    if (nls_lang && *nls_lang && !apply_nls_lang(nls_lang, nls)) return std::nullopt;
    if ((charset && !known_id(charset)) || (ncharset && !known_id(ncharset))) return std::nullopt;
    if (charset) nls.charset = charset;
    return nls;
}

std::string to_client_text(std::string_view utf8, ub2 charset) {
    if (charset == UTF8_ID || charset == AL32UTF8_ID) return std::string(utf8);
    std::string out;
    for (char c : utf8) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else if ((byte & 0xC0) != 0x80) {
            out += '?';  // a character's first byte; its continuation bytes go with it
        }
    }
    return out;
}

bool known_date_language(std::string_view language) {
    return months_of(language) != nullptr;
}

int month_number(std::string_view language, std::string_view abbreviation) {
    const Months* months = months_of(language);
    if (!months) return 0;
    for (int i = 0; i < 12; ++i)
        if (abbreviation == (*months)[static_cast<size_t>(i)]) return i + 1;
    return 0;
}

std::string with_help_line(int code, std::string text) {
    const char* help = std::getenv("PELICOTE_SIM_ORACLE_HELP");
    if (!help || !*help) return text;
    char line[80];
    std::snprintf(line, sizeof line, "\nHelp: https://docs.oracle.com/error-help/db/ora-%05d/",
                  code);
    return text + line;
}

}  // namespace ocisim
