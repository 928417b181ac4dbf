#include "util/RunClock.h"

#include <gtest/gtest.h>

#include <regex>

namespace pelicote {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

TEST(RunClock, WritesUtcInIso8601ByTheCalendar) {
    const std::pair<long long, std::string> cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {951782400, "2000-02-29T00:00:00Z"},  // a leap day of a century year
        {1000000000, "2001-09-09T01:46:40Z"},
        {4102444799, "2099-12-31T23:59:59Z"},
        {-1, "1969-12-31T23:59:59Z"},  // before the epoch, rounded down
        {1797521606, "2026-12-17T15:33:26Z"},
        {4107542399, "2100-02-28T23:59:59Z"},  // 2100 is no leap year...
        {4107542400, "2100-03-01T00:00:00Z"},
        {-2203891200, "1900-03-01T00:00:00Z"},  // ... nor was 1900
    };
    for (const auto& [since_epoch, expected] : cases)
        EXPECT_EQ(run_clock::utc(system_clock::time_point(seconds(since_epoch))), expected)
            << since_epoch;
    // A fraction of a second is dropped, not rounded.
    EXPECT_EQ(run_clock::utc(system_clock::time_point(std::chrono::milliseconds(1999))),
              "1970-01-01T00:00:01Z");
}

TEST(RunClock, StampsAMessageWithTheTimeAndTheSecondsSinceTheStart) {
    run_clock::start();
    const std::string stamped = run_clock::stamped("Establishing connection to source X");
    EXPECT_TRUE(std::regex_match(
        stamped,
        std::regex(
            R"(Establishing connection to source X \[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ \+0\.\d{3}s\])")))
        << stamped;
    EXPECT_LE(run_clock::started_utc(), run_clock::utc(system_clock::now()));
}

}  // namespace
}  // namespace pelicote
