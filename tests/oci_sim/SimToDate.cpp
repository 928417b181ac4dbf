// TO_DATE for the two format models a catalog query may use: 'DD-MON-YYYY HH24:MI:SS' and
// 'DD-MON-YY HH24:MI:SS' (the year read as 20YY).

#include <cctype>
#include <cstdio>

#include "SimSql.h"

namespace ocisim {

namespace {

constexpr std::string_view kShortYearFormat = "DD-MON-YY HH24:MI:SS";
constexpr std::string_view kLongYearFormat = "DD-MON-YYYY HH24:MI:SS";
constexpr const char* kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                   "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

struct DateFields {
    int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
};

// Reads the input as the format model lays it out; Oracle's default (non-FX) matching allows one
// or two digits per numeric field.
class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    bool number(int& value, size_t max_digits = 2) {
        size_t start = pos_;
        value = 0;
        while (pos_ < text_.size() && pos_ - start < max_digits && std::isdigit(uc(text_[pos_])))
            value = value * 10 + (text_[pos_++] - '0');
        return pos_ > start;
    }
    bool literal(char c) { return pos_ < text_.size() && text_[pos_++] == c; }
    std::string word(size_t length) {
        std::string out;
        while (pos_ < text_.size() && out.size() < length && std::isalpha(uc(text_[pos_])))
            out += static_cast<char>(std::toupper(uc(text_[pos_++])));
        return out;
    }
    bool at_end() const { return pos_ == text_.size(); }

  private:
    static unsigned char uc(char c) { return static_cast<unsigned char>(c); }
    std::string_view text_;
    size_t pos_ = 0;
};

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return true;
}

int month_number(const std::string& abbreviation) {
    for (int i = 0; i < 12; ++i)
        if (abbreviation == kMonths[i]) return i + 1;
    return 0;
}

int days_in_month(int month, int year) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// Fills `f` from `text`; on failure returns the ORA- text.
std::string parse(std::string_view text, bool long_year, DateFields& f) {
    Reader in(text);
    const char* mismatch = "ORA-01861: literal does not match format string";
    if (!in.number(f.day) || !in.literal('-')) return mismatch;
    f.month = month_number(in.word(3));
    if (f.month == 0) return "ORA-01843: not a valid month";
    if (!in.literal('-') || !in.number(f.year, long_year ? 4 : 2) || !in.literal(' '))
        return mismatch;
    if (!long_year) f.year += 2000;
    if (!in.number(f.hour) || !in.literal(':') || !in.number(f.minute) || !in.literal(':') ||
        !in.number(f.second))
        return mismatch;
    if (!in.at_end())
        return "ORA-01830: date format picture ends before converting entire input string";
    return {};
}

std::string check_ranges(const DateFields& f) {
    if (f.day < 1 || f.day > days_in_month(f.month, f.year))
        return "ORA-01847: day of month must be between 1 and last day of month";
    if (f.hour > 23) return "ORA-01850: hour must be between 0 and 23";
    if (f.minute > 59) return "ORA-01851: minutes must be between 0 and 59";
    if (f.second > 59) return "ORA-01852: seconds must be between 0 and 59";
    return {};
}

std::string_view text_of(sqlite3_value* value) {
    auto* p = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return p ? std::string_view(p, static_cast<size_t>(sqlite3_value_bytes(value))) : "";
}

void sql_to_date(sqlite3_context* ctx, int /*argc*/, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    std::string error;
    std::string result = to_date(text_of(argv[0]), text_of(argv[1]), error);
    if (!error.empty()) return sqlite3_result_error(ctx, error.c_str(), -1);
    sqlite3_result_text(ctx, result.c_str(), -1, SQLITE_TRANSIENT);
}

}  // namespace

std::string to_date(std::string_view value, std::string_view format, std::string& error) {
    bool long_year = equal_ignoring_case(format, kLongYearFormat);
    if (!long_year && !equal_ignoring_case(format, kShortYearFormat)) {
        error = "ORA-01821: date format not recognized";
        return {};
    }
    DateFields f;
    error = parse(value, long_year, f);
    if (error.empty()) error = check_ranges(f);
    if (!error.empty()) return {};
    char out[32];
    std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hour,
                  f.minute, f.second);
    return out;
}

bool register_oracle_functions(sqlite3* db) {
    return sqlite3_create_function_v2(db, "TO_DATE", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                      sql_to_date, nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace ocisim
