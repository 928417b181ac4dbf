#include "Pelicote/pieces/PieceListing.h"

#include <fmt/format.h>

#include <filesystem>
#include <utility>

#include "Pelicote/site/Installation.h"
#include "dialogue/Child.h"
#include "dialogue/WaitLimits.h"
#include "util/Csv.h"
#include "util/Error.h"
#include "util/Interrupt.h"
#include "util/OutFile.h"
#include "util/Paths.h"
#include "util/TimeStamp.h"

namespace pelicote {

namespace {

const char* const DATE_PATTERN = "%m:%d:%Y:%H:%M:%S";

enum Outcome : size_t { RAN = 0, NO_JOBS = 1, NO_INSTANCES = 2 };

const std::vector<std::string> OUTCOME_TEXTS = {
    "INFO",
    "ERROR==> No backup jobs found for the criteria",
    "ERROR==> No Oracle/RAC instances/Backupsets found",
};

std::vector<std::string> listing_command(const Credentials& credentials, size_t source_num,
                                         const DateTime& start_time, const DateTime& end_time,
                                         const std::string& listing_path) {
    return {QUENNIX,
            "-tools",
            "-getJobsBkpPieces",
            "-sc",
            credentials.localhost,
            "-si",
            credentials.source_sids.at(source_num),
            "-st",
            format_date_time(start_time, DATE_PATTERN),
            "-et",
            format_date_time(end_time, DATE_PATTERN),
            "-vm",
            credentials.instance,
            "-o",
            listing_path};
}

// The transcript's first line: the tool's path and the listing path quoted, as a DBA would
// type the command.
std::string command_record(const std::vector<std::string>& argv) {
    std::string line;
    for (size_t i = 0; i < argv.size(); ++i) {
        bool quoted = i == 0 || i + 1 == argv.size();
        if (i) line += ' ';
        line += quoted ? "\"" + argv[i] + "\"" : argv[i];
    }
    return line + "\n";
}

// Every source's listing goes to the same path: a file left there by an earlier source must be
// gone before the tool runs, or a run of the tool that writes none would hand us that source's
// pieces.
void remove_earlier_listing(const std::string& path) {
    std::error_code error;
    std::filesystem::remove(paths::native(path), error);
    if (error)
        throw Error(
            fmt::format("Could not remove the earlier listing file {}: {}", path, error.message()));
}

// What the tool's answer was, as the failure of a tool that then failed names it.
const char* answer_of(size_t outcome) {
    switch (outcome) {
        case RAN:
            return "reported success";
        case NO_JOBS:
            return "reported no backup jobs";
        default:
            return "reported no instances or backup sets";
    }
}

// A tool that ended with a non-zero status or by a signal (it crashed, or its disk filled)
// failed, whatever it printed first: a listing it wrote may be partial, and what it lacks would
// look aged; an answer of "no jobs" may be as wrong. Nothing of such a run is used.
void check_tool_end(int status, size_t outcome, const std::string& transcript_path) {
    if (status == 0) return;
    throw Error(
        fmt::format("Quennix {} but ended with status {}, so its listing may be incomplete and "
                    "is not used; its transcript is {}",
                    answer_of(outcome), status, transcript_path));
}

// Runs the tool to its end; false when it reported that it found no backup jobs.
bool run_listing_tool(const std::vector<std::string>& argv) {
    const std::string transcript_path = pelicote::transcript_path(JOB_RES_DIR, "Quennix");
    OutFile transcript = OutFile::create(transcript_path);
    transcript.write(command_record(argv));
    dialogue::SpawnOptions options;
    options.logfile = &transcript;
    options.inactivity_limit = dialogue::wait_limits::QUENNIX_LISTING;
    dialogue::Child tool = dialogue::Child::spawn(argv, options);
    size_t outcome = tool.expect(OUTCOME_TEXTS);
    logger.debug(outcome == RAN ? "Quennix executed successfully"
                 : outcome == NO_JOBS
                     ? "No Dravelin backup pieces found"
                     : "Cannot get backup pieces from Dravelin repository this time");
    // Even "no jobs" counts only from a tool that then ends well.
    tool.read();
    const int status = tool.wait();
    transcript.close();
    check_tool_end(status, outcome, transcript_path);
    return outcome != NO_JOBS;
}

[[noreturn]] void fail_listing(const std::string& path, std::string_view what) {
    throw Error(fmt::format("Quennix output file {} {}", path, what));
}

// Leaves in `handles` those that `catalog` does not hold, in order; `listed` is scratch space
// kept from one row to the next.
void drop_listed(const StringSet& catalog, std::span<std::string_view>& handles,
                 std::vector<char>& listed) {
    catalog.contains_each(handles, listed);
    size_t kept = 0;
    for (size_t i = 0; i < handles.size(); ++i) {
        if (!listed[i]) handles[kept++] = handles[i];
    }
    handles = handles.first(kept);
}

// Reads the two leading rows, which say nothing we use, and then the database row into `row`.
void read_database_row(csv::Reader& reader, const std::string& path,
                       std::vector<std::string_view>& row) {
    for (int n = 0; n < 3; ++n) {
        if (!reader.next_row(row)) fail_listing(path, "ends before its database row");
    }
}

// The next job row into `row`; false at the end of the file. A blank row fails.
bool next_job_row(csv::Reader& reader, const std::string& path,
                  std::vector<std::string_view>& row) {
    if (!reader.next_row(row)) return false;
    if (row.empty())
        fail_listing(path, fmt::format("has a blank line at row {}", reader.row_number()));
    return true;
}

}  // namespace

DvListing read_dv_listing(const std::string& path, const StringSet& catalog) {
    return read_dv_listing(csv::Reader::open(path), path, catalog);
}

DvListing read_dv_listing(csv::Reader reader, const std::string& path, const StringSet& catalog) {
    std::vector<std::string_view> row;
    read_database_row(reader, path, row);
    if (row.size() < 2) fail_listing(path, "has fewer than two fields in its database row");
    DvListing listing{JobMap(), std::string(row[0]), std::string(row[1])};
    std::vector<char> listed;
    while (next_job_row(reader, path, row)) {
        // The row's fields are views into the reader's buffer, good until the next row: the
        // handles that the catalog holds are dropped uncopied, and the map copies those it keeps
        // into its arena.
        std::span<std::string_view> handles = std::span(row).subspan(1);
        drop_listed(catalog, handles, listed);
        listing.jobs->put(row.front(), handles);
    }
    return listing;
}

TextList read_still_listed(const std::string& path, const StringSet& asked) {
    csv::Reader reader = csv::Reader::open(path);
    std::vector<std::string_view> row;
    read_database_row(reader, path, row);
    TextList listed;
    while (next_job_row(reader, path, row)) {
        for (std::string_view handle : std::span(row).subspan(1))
            if (asked.contains(handle)) listed.push_back(handle);
    }
    return listed;
}

namespace {

std::string listing_path() {
    return paths::normalize(paths::join(WORKING_DIRECTORY, "QuennixHandles.csv"));
}

// Runs the agent tool's listing for source `source_num` into `path`; false when it found no
// backup jobs. Failures are logged and passed on.
bool list_on_nexhold(const Credentials& credentials, const DateTime& start_time,
                     const DateTime& end_time, size_t source_num, const std::string& path) {
    logger.debug("Running Quennix. Writing output to " + path);
    const auto argv = listing_command(credentials, source_num, start_time, end_time, path);
    interrupt::Step step("Quennix was listing the pieces of source " +
                         credentials.source_sids.at(source_num));
    return log::log_failure(logger, "Encountered an error running Quennix", [&] {
        remove_earlier_listing(path);
        return run_listing_tool(argv);
    });
}

// Lists the source's pieces on the Nexhold and reads the listing file with `read`; what `read`
// gives for an empty file when the tool found no backup jobs. Failures are logged and passed on.
template <typename Read>
auto list_and_read(const Credentials& credentials, const DateTime& start_time,
                   const DateTime& end_time, size_t source_num, const Read& read) {
    const std::string path = listing_path();
    using Result = decltype(read(path));
    if (!list_on_nexhold(credentials, start_time, end_time, source_num, path)) return Result{};
    logger.debug("Reading the Quennix output file " + path);
    return log::log_failure(logger, "Problem opening output file from Quennix at " + path,
                            [&] { return read(path); });
}

}  // namespace

DvListing get_dv_backup_pieces(const Credentials& credentials, const DateTime& start_time,
                               const DateTime& end_time, size_t source_num,
                               const StringSet& catalog) {
    return list_and_read(credentials, start_time, end_time, source_num,
                         [&](const std::string& path) { return read_dv_listing(path, catalog); });
}

TextList get_still_listed(const Credentials& credentials, const DateTime& start_time,
                          const DateTime& end_time, size_t source_num, const StringSet& asked) {
    return list_and_read(credentials, start_time, end_time, source_num,
                         [&](const std::string& path) { return read_still_listed(path, asked); });
}

}  // namespace pelicote
