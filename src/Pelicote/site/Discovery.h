#pragma once

#include <string>

namespace pelicote {

// Finds the installation of `instance`: sets HOME_DIR, LOG_DIR, CORE_DIR, TEMP_DIR, QUENNIX,
// NH_HOST and NH_CLIENT, and returns the installation's job-results directory, which is not
// kept. Unix asks the installation's status command and reads its properties file; Windows
// reads the registry. Throws Error when a value cannot be found.
std::string discover_installation(const std::string& instance);

#ifdef _WIN32
// The text data of the value `reg_entry` in the key `reg_path` under HKEY_LOCAL_MACHINE; the
// key is opened anew for each call. Throws Error "Failed to obtain registry key <reg_entry> at
// <reg_path>" when the key cannot be opened or the value cannot be read.
std::string get_value(const std::string& reg_path, const std::string& reg_entry);

// The name of the first subkey of `reg_path` under HKEY_LOCAL_MACHINE, in the registry's own
// order. Throws Error when the key cannot be opened or has no subkey.
std::string first_subkey(const std::string& reg_path);
#endif

}  // namespace pelicote
