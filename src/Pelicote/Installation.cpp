#include "Pelicote/Installation.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <vector>

#include "Pelicote/Version.h"
#include "dialogue/WaitLimits.h"
#include "util/Error.h"
#include "util/OutFile.h"
#include "util/Paths.h"
#include "util/RunLock.h"
#include "util/Text.h"
#include "util/TimeStamp.h"
#include "util/Utf8.h"

namespace pelicote {

std::string HOME_DIR;
std::string LOG_DIR;
std::string CORE_DIR;
std::string TEMP_DIR;
std::string QUENNIX;
std::string NH_HOST;
std::string NH_CLIENT;
std::string WORKING_DIRECTORY;
std::string JOB_RES_DIR;

const log::Logger logger("__main__");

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

// Windows reads the same settings from the registry (get_value); only Unix is built here.
std::string discover_unix(const std::string& instance) {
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

std::string local_date_time() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[32];
    ::localtime_r(&now, &local);
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// One run per instance at a time: two runs would delete the same pieces and mix their records
// in the log. The lock lives in the installation's Temp folder, which every run of the
// instance shares.
void lock_instance(const std::string& instance) {
    const auto holder =
        lock_for_process(paths::normalize(paths::join(TEMP_DIR, "Pelicote_" + instance + ".lock")));
    if (!holder) return;
    const std::string message =
        fmt::format("Another Pelicote run (pid {}) is working on instance {}", *holder, instance);
    std::cout << message << std::endl;
    logger.error(message);
    throw ExitRequest{1};
}

void make_working_directory() {
    WORKING_DIRECTORY = paths::normalize(paths::join(TEMP_DIR, "Pelicote_" + time_stamp()));
    logger.debug(fmt::format("Establishing working directory as {}", WORKING_DIRECTORY));
    // Two runs started within one second share the folder rather than fail here.
    if (paths::is_directory(WORKING_DIRECTORY)) return;
    logger.debug(fmt::format("Creating directory {}", WORKING_DIRECTORY));
    if (::mkdir(WORKING_DIRECTORY.c_str(), 0777) != 0)
        throw_system_error("Could not create directory", WORKING_DIRECTORY);
}

// Creates the folder's parents as needed, then the folder itself with one mkdir, so that a
// folder already there (another run of the same second) is a failure, never shared.
bool create_new_directory(const std::string& path) {
    std::error_code failure;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), failure);
    return !failure && ::mkdir(path.c_str(), 0777) == 0;
}

void make_job_results_folder(const std::string& job_results_dir) {
    JOB_RES_DIR = paths::join(job_results_dir, "DV_JobResults", "2", "0", "Pelicote", time_stamp());
    if (create_new_directory(JOB_RES_DIR)) return;
    std::cout << fmt::format("Failed to create directory at {}", job_results_dir) << std::endl;
    throw ExitRequest{1};
}

}  // namespace

std::string status_value(std::string_view line) {
    const size_t equals = line.rfind('=');
    if (equals != std::string_view::npos) line.remove_prefix(equals + 1);
    return std::string(text::trim(line));
}

std::optional<std::string> find_property(std::string_view content, std::string_view key) {
    for (size_t at = content.find(key); at != std::string_view::npos;
         at = content.find(key, at + 1)) {
        const size_t start = at + key.size() + 1;
        if (start >= content.size() || !text::is_space(content[start - 1]) ||
            text::is_space(content[start]))
            continue;
        size_t end = start;
        while (end < content.size() && !text::is_space(content[end])) ++end;
        return std::string(content.substr(start, end - start));
    }
    return std::nullopt;
}

std::string read_lines(dialogue::Child& child, std::string_view text) {
    for (;;) {
        std::string line = child.readline();
        if (line.empty())
            throw Error(
                fmt::format("Could not find \"{}\" in the output of dravelin status", text));
        if (!text::is_valid_utf8(line))
            throw Error("The output of dravelin status holds a line that is not valid UTF-8");
        if (line.find(text) != std::string::npos) return line;
    }
}

void set_global_vars(const RunParameters& arguments) {
    const std::string job_results_dir = discover_unix(arguments.instance);
    log::open_log_file(paths::normalize(paths::join(LOG_DIR, "Pelicote.log")));
    logger.info(fmt::format("Pelicote {} started (pid {}) at {}", program_version(), ::getpid(),
                            local_date_time()));
    lock_instance(arguments.instance);
    make_working_directory();
    make_job_results_folder(job_results_dir);
}

}  // namespace pelicote
