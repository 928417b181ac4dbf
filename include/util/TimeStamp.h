#pragma once

#include <string>

namespace pelicote {

// The current time as whole seconds since the Unix epoch, in decimal digits.
std::string time_stamp();

// `dir` joined with "<prefix>_<time stamp>.out", a transcript's name. A name this process has
// handed out before gets "_2", "_3", ... after its stamp: the sources of a run follow one
// another within a second, and each transcript that the log points to must stay its own.
std::string transcript_path(const std::string& dir, const std::string& prefix);

}  // namespace pelicote
