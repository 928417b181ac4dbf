#pragma once

#include <string>

namespace fake {

// Whole-file helpers for the fake outside programs; they exit with status 99 on failure.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);

}  // namespace fake
