#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/Platform.h"

namespace pelicote {

// The channel that the script allocates: it lives for the script's RUN block only.
inline constexpr const char* RMAN_CHANNEL = "pelicote_sbt";

// The most handles one DELETE names. RMAN compiles a whole command before it runs any of it
// and one bad handle fails the command, so a batch bounds both the wait and the loss.
inline constexpr std::size_t RMAN_BATCH = 1000;

// The lines of the RMAN script that deletes the pieces `handles` (one batch, each named once, as
// RMAN's repository records them) through an sbt_tape channel loading the media-management
// library of `os` from `home_dir` (none on Windows): "run{", the channel's allocation, "delete
// noprompt backuppiece ...;", its release, "}". `authfile` is the token file's path as given;
// handles are written between double quotes unchanged. Fails with an Error for a handle that
// holds a double quote or a line break, which no quoting can hold.
//
// The channel lives in the RUN block only, so no configuration of the site changes. A plain
// DELETE lets RMAN apply its own rules: it keeps an EXPIRED piece that it finds on the media
// (and says so, RMAN-06207), and it never deletes a piece it lists as available.
std::vector<std::string> rman_script_lines(platform::Os os, std::string_view home_dir,
                                           std::string_view instance, std::string_view authfile,
                                           std::span<const std::string_view> handles);

// Fails as rman_script_lines would for the first of `handles` that no quoting can hold.
void check_nameable(std::span<const std::string_view> handles);

// Writes `lines` to `path`, each followed by a line feed. The script appears only whole; a
// failure throws.
void write_rman_script(const std::string& path, const std::vector<std::string>& lines);

}  // namespace pelicote
