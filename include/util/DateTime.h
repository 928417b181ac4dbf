#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace pelicote {

// A local date-time to the second, without time zone.
struct DateTime {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    auto operator<=>(const DateTime&) const = default;
};

// Reads "%m/%d/%Y %H:%M:%S": month, day, hour, minute and second of one or two digits, a
// four-digit year, one or more whitespace characters between date and time, nothing before or
// after, and a date that exists in the calendar. Anything else gives nothing.
std::optional<DateTime> parse_date_time(std::string_view text);

// Renders with a strftime pattern in the "C" locale (so %b is the English abbreviation).
std::string format_date_time(const DateTime& value, const char* pattern);

}  // namespace pelicote
