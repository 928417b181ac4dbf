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

}  // namespace

void start() {
    the_start() = Start{};
}

// By the calendar of <chrono>, which needs no time zone and no platform call.
std::string utc(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto second = floor<seconds>(when);
    const auto day = floor<days>(second);
    const year_month_day date(day);
    const hh_mm_ss time(second - day);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       time.hours().count(), time.minutes().count(), time.seconds().count());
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
