#pragma once

// Moving values between the client's bind and define buffers and SQLite, by external data type.

#include <sqlite3.h>

#include <string>

#include "SimHandles.h"

namespace ocisim {

// True if the stand-in converts `dty` with `value_sz` bytes per element.
bool supported_type(ub2 dty, sb4 value_sz);

struct BindValue {
    bool is_null = true;
    bool is_integer = false;
    long long integer = 0;
    std::string text;
};

// Reads element `index` of a bind's arrays as OCI reads an input value at execute time: an
// indicator of -1 (any negative) means NULL, and as in Oracle a zero-length character value is
// NULL too. Returns false, with the record in `error`, for a length beyond the buffer.
bool read_bind(const BindHandle& bind, ub4 index, BindValue& value, ErrorRecord& error);

// The value as the trace shows it: the text or number, or <null>.
std::string trace_text(const BindValue& value);

void bind_to_sqlite(sqlite3_stmt* stmt, int position, const BindValue& value);

enum class Stored { ok, null, truncated, failed };

// Writes the current row's column of `define` into element `row` of its buffers: value, indicator
// (-1 NULL, 0 whole, the full length when truncated), returned length and column return code
// (0, 1405 NULL, 1406 truncated). A NULL or a truncation without an indicator to report it, or a
// value that does not convert, gives `failed` with the record in `error`.
Stored store_column(const DefineHandle& define, sqlite3_stmt* stmt, ub4 row, ErrorRecord& error);

}  // namespace ocisim
