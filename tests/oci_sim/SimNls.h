#pragma once

// What a real client takes from NLS_LANG and from OCIEnvNlsCreate's character set: the client's
// character set (how fetched text reaches the client) and the session's language (how TO_DATE
// reads month names).

#include <optional>
#include <string>
#include <string_view>

#include "OciApi.h"

namespace ocisim {

// Character set ids (NLS_CHARSET_ID) the stand-in knows.
constexpr ub2 US7ASCII_ID = 1;
constexpr ub2 WE8ISO8859P1_ID = 31;
constexpr ub2 WE8ISO8859P15_ID = 46;
constexpr ub2 WE8MSWIN1252_ID = 178;
constexpr ub2 UTF8_ID = 871;
constexpr ub2 AL32UTF8_ID = 873;
constexpr ub2 AL16UTF16_ID = 2000;

struct ClientNls {
    std::string language = "AMERICAN";  // the session's NLS_LANGUAGE and NLS_DATE_LANGUAGE
    ub2 charset = US7ASCII_ID;          // the client's character set for CHAR data
};

// The settings of an environment created with `charset` and `ncharset` (0: from NLS_LANG and
// NLS_NCHAR; NLS_LANG unset gives AMERICAN and US7ASCII), read from NLS_LANG
// ("LANGUAGE_TERRITORY.CHARSET", each part optional). Nothing when NLS_LANG names a language or
// character set the stand-in does not know, or a character set id is unknown: a real client
// then fails to create the environment.
std::optional<ClientNls> client_nls(ub2 charset, ub2 ncharset);

// Text from the database (UTF-8) as a client of `charset` receives it: unchanged for UTF8 and
// AL32UTF8; for any other character set every non-ASCII character becomes "?" (a real
// single-byte client would keep the few it can encode; the stand-in keeps none).
std::string to_client_text(std::string_view utf8, ub2 charset);

// Whether TO_DATE knows `language` (AMERICAN, ENGLISH or GERMAN, in upper case).
bool known_date_language(std::string_view language);

// The month (1 to 12) whose abbreviation in `language` is `abbreviation` (upper case), or 0.
int month_number(std::string_view language, std::string_view abbreviation);

// An error record's text with the second line a recent client adds, "Help: <address>", when
// PELICOTE_SIM_ORACLE_HELP is set (read at every failure); otherwise unchanged.
std::string with_help_line(int code, std::string text);

}  // namespace ocisim
