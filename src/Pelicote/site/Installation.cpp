#include "Pelicote/site/Installation.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <vector>

#include "Pelicote/Version.h"
#include "Pelicote/site/Discovery.h"
#include "dialogue/WaitLimits.h"
#include "util/Error.h"
#include "util/Files.h"
#include "util/OutFile.h"
#include "util/Paths.h"
#include "util/RunClock.h"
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
// instance shares. It is taken before the log is written, so that a refused run leaves no
// record inside the frame of the run that holds it.
std::optional<long> lock_instance(const std::string& instance) {
    return lock_for_process(
        paths::normalize(paths::join(TEMP_DIR, "Pelicote_" + instance + ".lock")));
}

// A refused run's whole trace in the log: one record, then the log is closed.
[[noreturn]] void refuse_run(long holder, const std::string& instance) {
    const std::string message = fmt::format(
        "Another Pelicote run (pid {}) is working on instance {}; this run (pid {}) "
        "has stopped",
        holder, instance, sys::process_id());
    std::cout << message << std::endl;
    logger.error(message);
    log::close_log_file();
    throw ExitRequest{1};
}

// The Temp folder is shared with other accounts: a folder found at our name may have been
// planted there to hand us an oraenv.txt, a listing or an RMAN script of someone else's making.
// So the working folder is always one this run has just made, private, never one that was there
// already (nor a link, which mkdir does not follow).
constexpr int MAX_NAME_ATTEMPTS = 1000;

void make_working_directory() {
    const std::string first = paths::normalize(paths::join(TEMP_DIR, "Pelicote_" + time_stamp()));
    for (int n = 0; n < MAX_NAME_ATTEMPTS; ++n) {
        const std::string candidate = n == 0 ? first : fmt::format("{}_{}", first, n);
        const bool made = files::make_private_directory(candidate);
        const int failure = errno;
        if (!made && failure == EEXIST) {
            logger.debug(fmt::format("{} exists already; it is left alone", candidate));
            continue;
        }
        WORKING_DIRECTORY = candidate;
        logger.debug(fmt::format("Establishing working directory as {}", WORKING_DIRECTORY));
        logger.debug(fmt::format("Creating directory {}", WORKING_DIRECTORY));
        if (made) return;
        errno = failure;
        throw_system_error("Could not create directory", candidate);
    }
    throw Error(fmt::format("Could not create a working directory: {} and the next {} names exist",
                            first, MAX_NAME_ATTEMPTS - 1));
}

enum class Made { made, taken, failed };

// Creates the folder's parents as needed, then the folder itself with one mkdir, so that a
// folder already there (another run's of the same second) is taken, never shared. On a failure
// `why` is the system's reason.
Made create_new_directory(const std::string& path, std::string& why) {
    std::error_code failure;
    std::filesystem::create_directories(paths::native(path).parent_path(), failure);
    if (failure) {
        why = failure.message();
        return Made::failed;
    }
    if (files::make_directory(path)) return Made::made;
    why = std::strerror(errno);
    return errno == EEXIST ? Made::taken : Made::failed;
}

// The run's own job-results folder: a name that another run of the same second took gets
// "_2", "_3", ... as transcripts do. A failure names the folder that could not be made.
void make_job_results_folder(const std::string& job_results_dir) {
    const std::string first =
        paths::join(job_results_dir, "DV_JobResults", "2", "0", "Pelicote", time_stamp());
    std::string why;
    for (int n = 1; n <= MAX_NAME_ATTEMPTS; ++n) {
        JOB_RES_DIR = n == 1 ? first : fmt::format("{}_{}", first, n);
        const Made made = create_new_directory(JOB_RES_DIR, why);
        if (made == Made::made) return;
        if (made == Made::failed) break;
    }
    const std::string message = fmt::format("Failed to create directory at {}: {}", JOB_RES_DIR, why);
    // Not this run's folder (another run may own it): nothing of this run may be written there.
    JOB_RES_DIR.clear();
    std::cout << message << std::endl;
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

std::string log_file_path() {
    return LOG_DIR.empty() ? std::string() : paths::normalize(paths::join(LOG_DIR, "Pelicote.log"));
}

void set_global_vars(const RunParameters& arguments, const std::vector<std::string>& warnings) {
    const std::string job_results_dir = discover_installation(arguments.instance);
    const std::optional<long> holder = lock_instance(arguments.instance);
    log::open_log_file(log_file_path());
    if (holder) refuse_run(*holder, arguments.instance);
    logger.info(
        run_clock::stamped(fmt::format("Pelicote {} started (pid {}) at {} local time",
                                       program_version(), sys::process_id(), local_date_time())));
    for (const std::string& warning : warnings) logger.warning(warning);
    make_working_directory();
    make_job_results_folder(job_results_dir);
}

}  // namespace pelicote
