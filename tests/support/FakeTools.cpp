#include "FakeTools.h"

#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

#include "TestSupport.h"

namespace pelicote::testing {

std::string install_fake(const std::string& dir, const std::string& name, const std::string& fake,
                         const nlohmann::json& config, const std::string& config_dir) {
    const std::string wrapper = dir + "/" + name;
    const std::string config_path = (config_dir.empty() ? dir : config_dir) + "/" + name + ".json";
    write_text(config_path, config.dump(2));
    // The shell exports PWD whatever it was given; take it out again so that the fake records
    // the environment its caller passed.
    write_text(wrapper, "#!/bin/sh\nexec /usr/bin/env -u PWD '" + fake_program(fake) + "' '" +
                            config_path + "' \"$@\"\n");
    if (::chmod(wrapper.c_str(), 0755) != 0) throw std::runtime_error("chmod " + wrapper);
    return wrapper;
}

std::vector<nlohmann::json> read_records(const std::string& path) {
    std::vector<nlohmann::json> records;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) records.push_back(nlohmann::json::parse(line));
    return records;
}

}  // namespace pelicote::testing
