#pragma once

#include <chrono>

namespace pelicote::dialogue {

// Inactivity limits: how long a wait on each outside program may go without new output before
// it gives up. The README lists them; change both together.
namespace wait_limits {
using namespace std::chrono_literals;
inline constexpr std::chrono::milliseconds STATUS_COMMAND = 60s;     // dravelin status
inline constexpr std::chrono::milliseconds QUENNIX_ORAENV = 300s;    // Quennix -findOracleDBs
inline constexpr std::chrono::milliseconds QUENNIX_LISTING = 1800s;  // Quennix -getJobsBkpPieces
inline constexpr std::chrono::milliseconds TNSPING = 30s;
inline constexpr std::chrono::milliseconds RMAN = 3600s;
// rman, for the rest of an error stack after "ERROR"
inline constexpr std::chrono::milliseconds RMAN_ERROR_STACK = 30s;
}  // namespace wait_limits

}  // namespace pelicote::dialogue
