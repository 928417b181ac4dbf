#include "Installation.h"

#include <fmt/format.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <vector>

#include "Discovery.h"
#include "Version.h"
#include "dialogue/WaitLimits.h"
#include "util/Error.h"
#include "util/Files.h"
#include "util/OutFile.h"
#include "util/Paths.h"
#include "util/RunLock.h"
#include "util/System.h"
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

std::string local_date_time() {
    const std::time_t now = std::time(nullptr);
    const std::tm local = sys::local_time(now);
    char text[32];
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
    if (!files::make_directory(WORKING_DIRECTORY))
        throw_system_error("Could not create directory", WORKING_DIRECTORY);
}

// Creates the folder's parents as needed, then the folder itself with one mkdir, so that a
// folder already there (another run of the same second) is a failure, never shared.
bool create_new_directory(const std::string& path) {
    std::error_code failure;
    std::filesystem::create_directories(paths::native(path).parent_path(), failure);
    return !failure && files::make_directory(path);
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

void set_global_vars(const RunParameters& arguments, const std::vector<std::string>& warnings) {
    const std::string job_results_dir = discover_installation(arguments.instance);
    log::open_log_file(paths::normalize(paths::join(LOG_DIR, "Pelicote.log")));
    logger.info(fmt::format("Pelicote {} started (pid {}) at {}", program_version(),
                            sys::process_id(), local_date_time()));
    for (const std::string& warning : warnings) logger.warning(warning);
    lock_instance(arguments.instance);
    make_working_directory();
    make_job_results_folder(job_results_dir);
}

}  // namespace pelicote
