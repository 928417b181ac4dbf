#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace pelicote::testing {

// Puts an executable shell wrapper `dir`/`name` that runs the fake built from
// tests/fakes/<fake>.cpp with `config` (written as `name`.json beside it, or in `config_dir`
// when given: a config that names passwords can so stay out of folders scanned for them) and the
// wrapper's own arguments. Returns the wrapper's path. The fake never sees a PWD variable: the
// wrapper's shell would add one, so the wrapper removes it.
std::string install_fake(const std::string& dir, const std::string& name, const std::string& fake,
                         const nlohmann::json& config, const std::string& config_dir = {});

// The runs a fake appended to its "record" file, in order; none when the file does not exist.
std::vector<nlohmann::json> read_records(const std::string& path);

}  // namespace pelicote::testing
