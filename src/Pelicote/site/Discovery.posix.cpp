#include "Pelicote/site/Discovery.h"

#include <fmt/format.h>

#include "Pelicote/site/Installation.h"
#include "dialogue/WaitLimits.h"
#include "util/Error.h"
#include "util/OutFile.h"
#include "util/Paths.h"

namespace pelicote {

namespace {

// What the status command tells us; the job-results directory is only used to form JOB_RES_DIR
// and its failure message, so it is not kept beyond the run's start.
struct StatusValues {
    std::string home;
    std::string log;
    std::string core;
    std::string temp;
    std::string job_results;
};

StatusValues read_status(const std::string& instance) {
    dialogue::SpawnOptions options;
    options.inactivity_limit = dialogue::wait_limits::STATUS_COMMAND;
    auto child = dialogue::Child::spawn({"dravelin", "status", "-instance", instance}, options);
    // Each label is sought from where the previous one was found, so the order matters.
    StatusValues values;
    values.home = status_value(read_lines(child, "Home Directory ="));
    values.log = status_value(read_lines(child, "Log Directory ="));
    values.core = status_value(read_lines(child, "Core Directory ="));
    values.temp = status_value(read_lines(child, "Temp Directory ="));
    values.job_results = status_value(read_lines(child, "Job Results Directory ="));
    child.wait();
    return values;
}

std::string properties_path(const std::string& instance) {
    // The instance name becomes a folder name: a separator or a dot folder would make it
    // point elsewhere in the file system.
    if (instance.empty() || instance == "." || instance == ".." ||
        instance.find('/') != std::string::npos)
        throw Error(fmt::format("Invalid installation instance name \"{}\"", instance));
    return fmt::format("/etc/DravelinRegistry/Stellith/{}/Nexhold/.properties", instance);
}

std::string required_property(const std::string& content, std::string_view key,
                              const std::string& path) {
    auto value = find_property(content, key);
    if (!value) throw Error(fmt::format("Could not find {} in {}", key, path));
    return *value;
}

}  // namespace

std::string discover_installation(const std::string& instance) {
    StatusValues status = read_status(instance);
    HOME_DIR = status.home;
    LOG_DIR = status.log;
    CORE_DIR = status.core;
    TEMP_DIR = status.temp;
    QUENNIX = paths::normalize(paths::join(CORE_DIR, "Fieldlet", "Quennix"));
    const std::string path = properties_path(instance);
    const std::string content = read_file(path);
    NH_HOST = required_property(content, "NHHOSTNAME", path);
    NH_CLIENT = required_property(content, "NHCLIENTNAME", path);
    return status.job_results;
}

}  // namespace pelicote
