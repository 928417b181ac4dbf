#include "util/RunClock.h"

#include <fmt/format.h>

namespace pelicote::run_clock {

namespace {

// The wall clock for the date a DBA reads, the steady clock for the seconds: a clock set back
// during a run must not make it look as if it had gone back in time.
struct Start {
    std::chrono::system_clock::time_point wall = std::chrono::system_clock::now();
    std::chrono::steady_clock::time_point steady = std::chrono::steady_clock::now();
};

Start& the_start() {
    static Start start;
    return start;
}

struct CivilDate {
    long long year;
    unsigned month;
    unsigned day;
};

// The proleptic Gregorian date of `days` since 1970-01-01, counted in eras of 400 years from
// 0000-03-01 so that the leap day ends a year. Written out rather than taken from <chrono>'s
// calendar, which the release's compiler (g++ 10) lacks; it needs no time zone and no platform
// call either.
CivilDate civil_from_days(long long days) {
    days += 719468;  // from 0000-03-01
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long of_era = days - era * 146097;  // [0, 146096]
    const long long year_of_era =
        (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;  // [0, 399]
    const long long of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const long long shifted_month = (5 * of_year + 2) / 153;  // March is 0
    const unsigned day = static_cast<unsigned>(of_year - (153 * shifted_month + 2) / 5 + 1);
    const unsigned month =
        static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
    return {year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

}  // namespace

void start() {
    the_start() = Start{};
}

std::string utc(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const long long second = floor<seconds>(when).time_since_epoch().count();
    const long long day = (second >= 0 ? second : second - 86399) / 86400;
    const long long of_day = second - day * 86400;
    const CivilDate date = civil_from_days(day);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", date.year, date.month, date.day,
                       of_day / 3600, of_day % 3600 / 60, of_day % 60);
}

std::string started_utc() {
    return utc(the_start().wall);
}

double elapsed_seconds() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - the_start().steady);
    return static_cast<double>(ms.count()) / 1000.0;
}

std::string mark() {
    return fmt::format("{} +{:.3f}s", utc(std::chrono::system_clock::now()), elapsed_seconds());
}

std::string stamped(std::string_view message) {
    return fmt::format("{} [{}]", message, mark());
}

}  // namespace pelicote::run_clock
