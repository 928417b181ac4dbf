#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/Platform.h"

namespace pelicote {

// The channel that the script allocates: it lives for the script's RUN block only.
inline constexpr const char* RMAN_CHANNEL = "pelicote_sbt";

// The lines of the RMAN script that deletes the pieces `handles` (each named once, as RMAN's
// repository records them) through an sbt_tape channel loading the media-management library of
// `os` from `home_dir` (none on Windows). `authfile` is the token file's path as given; handles
// are written between double quotes unchanged. Fails with an Error for a handle that holds a
// double quote or a line break, which no quoting can hold.
//
// The channel is allocated inside the RUN block, so no configuration of the site changes. Each
// piece is first marked UNAVAILABLE: DELETE without FORCE leaves an EXPIRED piece that it finds
// on the media in place (and marks it AVAILABLE), but deletes an UNAVAILABLE one, and reports
// every piece that the media manager refuses to delete.
std::vector<std::string> rman_script_lines(platform::Os os, std::string_view home_dir,
                                           std::string_view instance, std::string_view authfile,
                                           const std::vector<std::string_view>& handles);

// Writes `lines` to `path`, each followed by a line feed. The script appears only whole; a
// failure throws.
void write_rman_script(const std::string& path, const std::vector<std::string>& lines);

}  // namespace pelicote
