// TO_DATE for the two format models a catalog query may use: 'DD-MON-YYYY HH24:MI:SS' and
// 'DD-MON-YY HH24:MI:SS' (the year read as 20YY), with month names in the session's language or
// in the one of an 'NLS_DATE_LANGUAGE=...' argument.

#include <cctype>
#include <cstdio>

#include "SimSql.h"

namespace ocisim {

namespace {

constexpr std::string_view kShortYearFormat = "DD-MON-YY HH24:MI:SS";
constexpr std::string_view kLongYearFormat = "DD-MON-YYYY HH24:MI:SS";
constexpr const char* kBadParameter =
    "ORA-12702: invalid NLS parameter string used in SQL function";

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

int days_in_month(int month, int year) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// Fills `f` from `text`; on failure returns the ORA- text.
std::string parse(std::string_view text, bool long_year, std::string_view language, DateFields& f) {
    Reader in(text);
    const char* mismatch = "ORA-01861: literal does not match format string";
    if (!in.number(f.day) || !in.literal('-')) return mismatch;
    f.month = month_number(language, in.word(3));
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

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

void sql_to_date(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    const auto* connection = static_cast<const Connection*>(sqlite3_user_data(ctx));
    std::string language = connection->date_language;
    if (argc == 3) {
        auto named = date_language_parameter(text_of(argv[2]));
        if (!named) return sqlite3_result_error(ctx, kBadParameter, -1);
        language = *named;
    }
    std::string error;
    std::string result = to_date(text_of(argv[0]), text_of(argv[1]), language, error);
    if (!error.empty()) return sqlite3_result_error(ctx, error.c_str(), -1);
    sqlite3_result_text(ctx, result.c_str(), -1, SQLITE_TRANSIENT);
}

// SIM_ORA_ERROR(text) fails the statement with `text`, an "ORA-NNNNN: message": the stand-in's
// views call it where Oracle refuses a query. Not deterministic, so that SQLite calls it only
// for a row that reaches it rather than once ahead of the query.
void sql_ora_error(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const std::string message(text_of(argv[0]));
    sqlite3_result_error(ctx, message.c_str(), -1);
}

}  // namespace

std::optional<std::string> date_language_parameter(std::string_view parameter) {
    constexpr std::string_view kName = "NLS_DATE_LANGUAGE";
    parameter = trimmed(parameter);
    if (parameter.size() < kName.size() ||
        !equal_ignoring_case(parameter.substr(0, kName.size()), kName))
        return std::nullopt;
    parameter = trimmed(parameter.substr(kName.size()));
    if (parameter.empty() || parameter.front() != '=') return std::nullopt;
    parameter = trimmed(parameter.substr(1));
    if (parameter.size() >= 2 && parameter.front() == '\'' && parameter.back() == '\'')
        parameter = parameter.substr(1, parameter.size() - 2);
    std::string language;
    for (char c : parameter)
        language += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!known_date_language(language)) return std::nullopt;
    return language;
}

std::string to_date(std::string_view value, std::string_view format, std::string_view language,
                    std::string& error) {
    bool long_year = equal_ignoring_case(format, kLongYearFormat);
    if (!long_year && !equal_ignoring_case(format, kShortYearFormat)) {
        error = "ORA-01821: date format not recognized";
        return {};
    }
    DateFields f;
    error = parse(value, long_year, language, f);
    if (error.empty()) error = check_ranges(f);
    if (!error.empty()) return {};
    char out[32];
    std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hour,
                  f.minute, f.second);
    return out;
}

bool register_oracle_functions(sqlite3* db, const Connection& connection) {
    void* data = const_cast<Connection*>(&connection);
    for (int arguments : {2, 3})
        if (sqlite3_create_function_v2(db, "TO_DATE", arguments, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                       data, sql_to_date, nullptr, nullptr, nullptr) != SQLITE_OK)
            return false;
    return sqlite3_create_function_v2(db, "SIM_ORA_ERROR", 1, SQLITE_UTF8 | SQLITE_INNOCUOUS,
                                      nullptr, sql_ora_error, nullptr, nullptr,
                                      nullptr) == SQLITE_OK;
}

}  // namespace ocisim
