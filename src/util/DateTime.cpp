#include "util/DateTime.h"

#include <ctime>

#include "util/Text.h"

namespace pelicote {

namespace {

// Reads `min_digits` to `max_digits` decimal digits at `pos`.
std::optional<int> read_number(std::string_view text, size_t& pos, size_t min_digits,
                               size_t max_digits) {
    size_t start = pos;
    int value = 0;
    while (pos < text.size() && pos - start < max_digits && text[pos] >= '0' && text[pos] <= '9')
        value = value * 10 + (text[pos++] - '0');
    if (pos - start < min_digits) return std::nullopt;
    return value;
}

bool read_char(std::string_view text, size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

bool is_leap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

bool in_calendar(const DateTime& d) {
    return d.year >= 1 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
           d.day <= days_in_month(d.year, d.month) && d.hour <= 23 && d.minute <= 59 &&
           d.second <= 59;
}

}  // namespace

std::optional<DateTime> parse_date_time(std::string_view text) {
    size_t pos = 0;
    auto month = read_number(text, pos, 1, 2);
    if (!month || !read_char(text, pos, '/')) return std::nullopt;
    auto day = read_number(text, pos, 1, 2);
    if (!day || !read_char(text, pos, '/')) return std::nullopt;
    auto year = read_number(text, pos, 4, 4);
    if (!year) return std::nullopt;
    size_t blanks = pos;
    while (pos < text.size() && text::is_space(text[pos])) ++pos;
    if (pos == blanks) return std::nullopt;
    auto hour = read_number(text, pos, 1, 2);
    if (!hour || !read_char(text, pos, ':')) return std::nullopt;
    auto minute = read_number(text, pos, 1, 2);
    if (!minute || !read_char(text, pos, ':')) return std::nullopt;
    auto second = read_number(text, pos, 1, 2);
    if (!second || pos != text.size()) return std::nullopt;
    DateTime value{*year, *month, *day, *hour, *minute, *second};
    if (!in_calendar(value)) return std::nullopt;
    return value;
}

std::string format_date_time(const DateTime& value, const char* pattern) {
    std::tm tm{};
    tm.tm_year = value.year - 1900;
    tm.tm_mon = value.month - 1;
    tm.tm_mday = value.day;
    tm.tm_hour = value.hour;
    tm.tm_min = value.minute;
    tm.tm_sec = value.second;
    tm.tm_isdst = -1;
    char buffer[128];
    size_t n = std::strftime(buffer, sizeof buffer, pattern, &tm);
    return std::string(buffer, n);
}

}  // namespace pelicote
