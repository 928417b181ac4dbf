#pragma once

// Turning Oracle statement text into what SQLite runs, SQLite failures into ORA- records, and the
// Oracle SQL functions the stand-in adds to SQLite.

#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>

#include "SimHandles.h"

namespace ocisim {

struct ScannedSql {
    std::string sqlite_text;  // every placeholder (:1, :name) replaced by ?N, N its occurrence
    int placeholders = 0;
    bool has_semicolon = false;  // outside literals and comments; Oracle refuses it
    ub2 stmt_type = 0;           // OCI_STMT_SELECT, ... from the first keyword; 0 if unknown
};

// Scans an Oracle statement. Oracle binds SQL placeholders by occurrence, so each occurrence
// becomes its own position, even when a name repeats. Quoted text and comments stay untouched.
ScannedSql scan_statement(std::string_view text);

// The ORA- record for the last failure on `db`. A failure raised by a stand-in SQL function
// already carries its ORA- text; SQLite's own failures get the nearest Oracle error, with
// SQLite's text in parentheses.
ErrorRecord sqlite_error(sqlite3* db);

// Adds TO_DATE(text, format) and TO_DATE(text, format, 'NLS_DATE_LANGUAGE=...') for
// 'DD-MON-YYYY HH24:MI:SS' and 'DD-MON-YY HH24:MI:SS', which give 'YYYY-MM-DD HH:MM:SS' (YY read
// as 20YY). Without the third argument month names are read in `connection`'s
// date_language, which must outlive `db`. Also adds SIM_ORA_ERROR(text), which fails the
// statement with `text` (an ORA- message), for views that refuse as Oracle does. Returns false
// if SQLite refused a function.
bool register_oracle_functions(sqlite3* db, const Connection& connection);

// The text TO_DATE gives for `value` and `format` with month names of `language`, or an
// "ORA-NNNNN: message" failure in `error`.
std::string to_date(std::string_view value, std::string_view format, std::string_view language,
                    std::string& error);

// The language a TO_DATE parameter text ("NLS_DATE_LANGUAGE = AMERICAN", quotes allowed around
// the language) names, or nothing (ORA-12702) for any other text or an unknown language.
std::optional<std::string> date_language_parameter(std::string_view parameter);

}  // namespace ocisim
