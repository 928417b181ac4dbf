#include "SimData.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace ocisim {

namespace {

long long read_integer(const char* p, sb4 size) {
    switch (size) {
        case 1: {
            int8_t v;
            std::memcpy(&v, p, 1);
            return v;
        }
        case 2: {
            int16_t v;
            std::memcpy(&v, p, 2);
            return v;
        }
        case 4: {
            int32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
        default: {
            int64_t v;
            std::memcpy(&v, p, 8);
            return v;
        }
    }
}

bool fits(long long v, sb4 size) {
    if (size == 8) return true;
    long long limit = 1LL << (size * 8 - 1);
    return v >= -limit && v < limit;
}

void write_integer(char* p, sb4 size, long long v) {
    switch (size) {
        case 1: {
            auto x = static_cast<int8_t>(v);
            std::memcpy(p, &x, 1);
            break;
        }
        case 2: {
            auto x = static_cast<int16_t>(v);
            std::memcpy(p, &x, 2);
            break;
        }
        case 4: {
            auto x = static_cast<int32_t>(v);
            std::memcpy(p, &x, 4);
            break;
        }
        default: {
            auto x = static_cast<int64_t>(v);
            std::memcpy(p, &x, 8);
            break;
        }
    }
}

// Element `index` of an array whose elements lie `skip` bytes apart (0: packed).
template <class T>
T* element(T* base, ub4 skip, ub4 index) {
    if (!base) return nullptr;
    size_t stride = skip ? skip : sizeof(T);
    return reinterpret_cast<T*>(reinterpret_cast<char*>(base) + stride * index);
}

// The whole text as a number, rounded to an integer as Oracle converts a NUMBER.
bool parse_number(const char* text, long long& out) {
    errno = 0;
    char* end = nullptr;
    double d = std::strtod(text, &end);
    while (end && *end == ' ') ++end;
    if (end == text || *end || errno || !std::isfinite(d)) return false;
    if (std::fabs(d) >= 9.2e18) return false;
    out = std::llround(d);
    return true;
}

struct Outputs {
    char* value;
    sb2* ind;
    ub2* rlen;
    ub2* rcode;
};

Outputs outputs_of(const DefineHandle& d, ub4 row) {
    size_t stride = d.value_skip ? d.value_skip : static_cast<size_t>(d.value_sz);
    return {d.valuep ? d.valuep + stride * row : nullptr, element(d.indp, d.ind_skip, row),
            element(d.rlenp, d.rlen_skip, row), element(d.rcodep, d.rcode_skip, row)};
}

void set_codes(const Outputs& out, sb2 ind, size_t rlen, ub2 rcode) {
    if (out.ind) *out.ind = ind;
    if (out.rlen) *out.rlen = static_cast<ub2>(std::min<size_t>(rlen, 0xFFFF));
    if (out.rcode) *out.rcode = rcode;
}

bool column_integer(sqlite3_stmt* stmt, int col, long long& v) {
    if (sqlite3_column_type(stmt, col) == SQLITE_INTEGER) {
        v = sqlite3_column_int64(stmt, col);
        return true;
    }
    return parse_number(reinterpret_cast<const char*>(sqlite3_column_text(stmt, col)), v);
}

Stored store_integer(const DefineHandle& d, sqlite3_stmt* stmt, const Outputs& out,
                     ErrorRecord& error) {
    long long v = 0;
    if (!column_integer(stmt, static_cast<int>(d.position) - 1, v)) {
        error = ora_record(1722, "invalid number");
        return Stored::failed;
    }
    if (!fits(v, d.value_sz)) {
        error = ora_record(1455, "converting column overflows integer datatype");
        return Stored::failed;
    }
    if (out.value) write_integer(out.value, d.value_sz, v);
    set_codes(out, 0, static_cast<size_t>(d.value_sz), 0);
    return Stored::ok;
}

Stored store_text(const DefineHandle& d, sqlite3_stmt* stmt, const Outputs& out,
                  ErrorRecord& error) {
    int col = static_cast<int>(d.position) - 1;
    const auto* utf8 = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
    // The database holds UTF-8; the client receives it in its own character set.
    const std::string converted =
        to_client_text(std::string_view(utf8, static_cast<size_t>(sqlite3_column_bytes(stmt, col))),
                       d.env->nls.charset);
    const char* text = converted.data();
    size_t length = converted.size();
    bool terminated = d.dty == SQLT_STR;
    size_t room = static_cast<size_t>(d.value_sz) - (terminated && d.value_sz > 0 ? 1 : 0);
    size_t n = std::min(length, room);
    if (out.value && n) std::memcpy(out.value, text, n);
    if (out.value && terminated && d.value_sz > 0) out.value[n] = '\0';
    if (n == length) {
        set_codes(out, 0, n, 0);
        return Stored::ok;
    }
    set_codes(out, length > 0x7FFF ? -2 : static_cast<sb2>(length), n, 1406);
    if (out.ind) return Stored::truncated;
    error = ora_record(1406, "fetched column value was truncated");
    return Stored::failed;
}

}  // namespace

bool supported_type(ub2 dty, sb4 value_sz) {
    if (value_sz < 0) return false;
    if (dty == SQLT_INT) return value_sz == 1 || value_sz == 2 || value_sz == 4 || value_sz == 8;
    return dty == SQLT_CHR || dty == SQLT_STR;
}

bool read_bind(const BindHandle& bind, ub4 index, BindValue& value, ErrorRecord& error) {
    value = {};
    if (!bind.valuep || (bind.indp && bind.indp[index] < 0)) return true;
    auto size = static_cast<size_t>(bind.value_sz);
    const char* data = bind.valuep + size * index;
    if (bind.dty == SQLT_INT) {
        value.is_null = false;
        value.is_integer = true;
        value.integer = read_integer(data, bind.value_sz);
        return true;
    }
    size_t length =
        bind.dty == SQLT_STR ? strnlen(data, size) : (bind.alenp ? bind.alenp[index] : size);
    if (length > size) {
        error = ora_record(1459, "invalid length for variable character string");
        return false;
    }
    value.is_null = length == 0;
    value.text.assign(data, length);
    return true;
}

std::string trace_text(const BindValue& value) {
    if (value.is_null) return "<null>";
    return value.is_integer ? std::to_string(value.integer) : value.text;
}

void bind_to_sqlite(sqlite3_stmt* stmt, int position, const BindValue& value) {
    if (value.is_null) {
        sqlite3_bind_null(stmt, position);
    } else if (value.is_integer) {
        sqlite3_bind_int64(stmt, position, value.integer);
    } else {
        sqlite3_bind_text(stmt, position, value.text.data(), static_cast<int>(value.text.size()),
                          SQLITE_TRANSIENT);
    }
}

Stored store_column(const DefineHandle& define, sqlite3_stmt* stmt, ub4 row, ErrorRecord& error) {
    Outputs out = outputs_of(define, row);
    if (sqlite3_column_type(stmt, static_cast<int>(define.position) - 1) == SQLITE_NULL) {
        if (!out.ind) {
            error = ora_record(1405, "fetched column value is NULL");
            return Stored::failed;
        }
        set_codes(out, -1, 0, 1405);
        return Stored::null;
    }
    if (define.dty == SQLT_INT) return store_integer(define, stmt, out, error);
    return store_text(define, stmt, out, error);
}

}  // namespace ocisim
