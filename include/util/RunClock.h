#pragma once

#include <chrono>
#include <string>
#include <string_view>

// The run's own clock: when it started, in UTC, and how long it has been going. Records that a
// DBA reads to tell a quiet run from a hung one, or one run's records from another's, carry
// its mark.
namespace pelicote::run_clock {

// Marks now as the run's start. Until it is called the run counts from the process's first
// use of this clock.
void start();

// The start as UTC in ISO 8601, to the second: "2026-12-17T15:33:26Z".
std::string started_utc();

// `when` as UTC in ISO 8601, to the second.
std::string utc(std::chrono::system_clock::time_point when);

// Seconds since the start, with milliseconds.
double elapsed_seconds();

// The time mark of now: "2026-12-17T15:33:26Z +12.345s", UTC and the seconds since the start.
std::string mark();

// `message` with the time mark of now after it: "<message> [2026-12-17T15:33:26Z +12.345s]".
std::string stamped(std::string_view message);

}  // namespace pelicote::run_clock
