#include "Pelicote/Run.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>

#include "DravelinAPI/ApiInstance.h"
#include "Pelicote/Ageing.h"
#include "Pelicote/Gate.h"
#include "Pelicote/parameters/RunParameters.h"
#include "Pelicote/pieces/PieceListing.h"
#include "Pelicote/site/Installation.h"
#include "util/Error.h"
#include "util/Files.h"
#include "util/Interrupt.h"
#include "util/Paths.h"
#include "util/StringSet.h"
#include "util/System.h"

namespace pelicote {

namespace {

const char* const VERIFICATION_ERROR = "Source registration with the catalog could not be verified";
const char* const REVERSED_RANGE =
    "Warning: fromdate is later than todate; the catalog lists no pieces in this range";

// Prints a line on standard output at once, so that a DBA watching the run sees each source end.
void print(const std::string& line) {
    std::cout << line << std::endl;
}

bool reversed_range(const RunParameters& arguments) {
    return arguments.todate < arguments.fromdate;
}

// Logs `message` as this stage's ERROR line and fails with it.
[[noreturn]] void fail(const std::string& message) {
    logger.error(message);
    throw Error(message);
}

Credentials gather_credentials(const ParsedArguments& parsed) {
    interrupt::Step step("gathering credentials");
    logger.debug("Gathering credentials");
    logger.debug(fmt::format("Quennix location {}", QUENNIX));
    return log::log_failure(logger, "Could not gather system credentials", [&] {
        return Credentials(parsed.connections, parsed.instance_names, parsed.arguments.instance,
                           parsed.arguments.agent, WORKING_DIRECTORY, QUENNIX, NH_HOST, NH_CLIENT,
                           JOB_RES_DIR);
    });
}

// Ends the run with status 1 when the gate refuses; otherwise returns the run's REST client.
std::unique_ptr<ApiInstance> pass_gate(const RunParameters& arguments,
                                       const Credentials& credentials) {
    interrupt::Step step("passing the authorization gate");
    logger.debug("Authenticating connection strings");
    GateResult gate = authenticate(arguments.authtoken, credentials);
    if (!gate.authenticated) {
        print(gate.auth_message);
        logger.error(gate.auth_message);
        throw ExitRequest{1};
    }
    logger.debug(gate.auth_message);
    return std::move(gate.dv_api);
}

// What the run knows of a source once its registration is verified.
struct SourceIdentity {
    std::int64_t db_id;  // from the source's own V$DATABASE
    bool rac;
};

// Fails the source unless the catalog holds the DBID the source itself reports: a name may be
// shared by two registered databases, a DBID is not.
void verify_catalog_registration(OracleConnection& catalog, std::int64_t db_id,
                                 const std::string& src_print) {
    if (catalog.verify_registration(db_id)) return;
    logger.error(fmt::format(
        "Source {} is not registered: the recovery catalog holds no database with its DBID {}",
        src_print, db_id));
    fail(VERIFICATION_ERROR);
}

// The source's DBID and kind once both checks pass: the catalog holds its DBID and, for a RAC
// source, the Nexhold lists its instance. An unregistered source fails.
SourceIdentity verify_source(OracleConnection& source, OracleConnection& catalog,
                             const ApiInstance& dv_api, const Credentials& credentials,
                             size_t source_num) {
    const std::string& src_print = credentials.source_sids[source_num];
    logger.debug(fmt::format("Checking if source {} is RAC database", src_print));
    const bool rac = source.is_rac_database();
    logger.debug(
        fmt::format("Determined source {} is {}RAC database", src_print, rac ? "" : "not "));
    logger.debug("Verifying source registration with catalog");
    const std::int64_t db_id = source.get_db_id();
    if (rac && !dv_api.verify_registration_rac(credentials.source_instances[source_num]))
        fail(VERIFICATION_ERROR);
    verify_catalog_registration(catalog, db_id, src_print);
    return {db_id, rac};
}

// Fails a single-instance source whose Nexhold listing records another DBID. A RAC source is not
// compared: the Nexhold's instance list vouched for it.
void check_dbid(const SourceIdentity& identity, const DvListing& listing,
                const std::string& src_print) {
    if (identity.rac || !listing.jobs || listing.jobs->empty()) return;
    if (std::to_string(identity.db_id) == listing.db_id.value_or("")) return;
    fail(fmt::format("DBID of source {} does not match Dravelin DBID", src_print));
}

struct PruneChoice {
    bool prune;
    std::optional<std::string> diff_dump_dir;
};

std::string counted(std::size_t n, const char* noun) {
    return fmt::format("{} {}{}", n, noun, n == 1 ? "" : "s");
}

// What either choice of the menu would touch, e.g. "SALESPRD: 3000 aged pieces in 60 jobs; 1
// withheld as still available": the menu itself names no source.
std::string menu_heading(const std::string& src_print, const AgedPieces& aged) {
    std::string line = src_print + ": ";
    line += aged.count() == 0
                ? "no aged pieces"
                : counted(aged.count(), "aged piece") + " in " + counted(aged.rows.size(), "job");
    if (!aged.withheld.empty())
        line += fmt::format("; {} withheld as still available", aged.withheld.size());
    return line;
}

PruneChoice pruning_choice(const RunParameters& arguments, const std::string& src_print,
                           const AgedPieces& aged) {
    if (arguments.prune) return {*arguments.prune, arguments.outputdirectory};
    logger.debug("Gathering pruning option input from user");
    const std::string heading = menu_heading(src_print, aged);
    logger.info(heading);
    print(heading);
    auto [prune, folder] = get_pruning_option(std::cin, std::cout);
    return {prune, folder};
}

// What RMAN still lists as available for the source beyond the catalog's range list: the
// catalog's pieces of other dates and those of the source's control file.
TextList still_available(const RunParameters& arguments, OracleConnection& catalog,
                         OracleConnection& source, std::int64_t db_id) {
    TextList pieces =
        catalog.get_backup_pieces_outside(arguments.fromdate, arguments.todate, db_id);
    pieces.append(source.get_control_file_pieces());
    return pieces;
}

// What RMAN's repository records of the source as expired or unavailable: the catalog's pieces
// of any date and those of the source's control file.
TextList recorded_pieces(OracleConnection& catalog, OracleConnection& source, std::int64_t db_id) {
    TextList pieces = catalog.get_recorded_backup_pieces(db_id);
    pieces.append(source.get_recorded_control_file_pieces());
    return pieces;
}

// What RMAN's repository records of the source as unavailable and as expired: the catalog's
// pieces of any date and those of the source's control file.
RepositoryRecords recorded_by_status(OracleConnection& catalog, OracleConnection& source,
                                     std::int64_t db_id) {
    RepositoryRecords records;
    records.unavailable = catalog.get_recorded_backup_pieces(db_id, RecordedStatus::unavailable);
    records.unavailable.append(
        source.get_recorded_control_file_pieces(RecordedStatus::unavailable));
    records.expired = catalog.get_recorded_backup_pieces(db_id, RecordedStatus::expired);
    records.expired.append(source.get_recorded_control_file_pieces(RecordedStatus::expired));
    return records;
}

// In report mode, what a prune would do with the aged pieces, asked before the report is
// written so that a failure leaves none behind; nothing in prune mode or without aged pieces.
std::optional<PrunePreview> report_preview(bool prune, const AgedPieces& aged,
                                           OracleConnection& catalog, OracleConnection& source,
                                           std::int64_t db_id) {
    if (prune || aged.count() == 0) return std::nullopt;
    return preview_prune(aged, recorded_by_status(catalog, source, db_id));
}

// The source's Nexhold listing, each job with the handles that the catalog's range list does
// not hold. That list and the listing are the largest things a run holds, and only one of them
// ever is whole: the list goes once the listing has been read past it.
DvListing list_candidates(const RunParameters& arguments, const Credentials& credentials,
                          OracleConnection& catalog, size_t source_num, std::int64_t db_id) {
    const std::string& src_print = credentials.source_sids[source_num];
    logger.debug(fmt::format("Gathering Oracle backup pieces for source {}", src_print));
    const TextList ora_backup_pieces =
        get_ora_backup_pieces(catalog, arguments.fromdate, arguments.todate, db_id);
    logger.debug(fmt::format("Gathering Dravelin backup pieces for source {}", src_print));
    return get_dv_backup_pieces(credentials, arguments.fromdate, arguments.todate, source_num,
                                StringSet(ora_backup_pieces.views()));
}

// One source from its connection to its completion line.
void reconcile_source(const RunParameters& arguments, const Credentials& credentials,
                      const ApiInstance& dv_api, OracleConnection& catalog, size_t source_num) {
    const std::string& src_print = credentials.source_sids[source_num];
    logger.debug(fmt::format("Establishing connection to source {}", src_print));
    OracleConnection source(credentials.sourcedb_strings[source_num], src_print);
    const SourceIdentity identity = verify_source(source, catalog, dv_api, credentials, source_num);
    const std::int64_t db_id = identity.db_id;
    logger.debug("Registration verified");

    DvListing listing = list_candidates(arguments, credentials, catalog, source_num, db_id);
    check_dbid(identity, listing, src_print);
    if (!listing.jobs || listing.jobs->empty()) {
        std::string message = fmt::format("No jobs to age for source {}", src_print);
        print(message);
        logger.debug(message);
        return;
    }
    // Found before the choice, so that the menu can say what each choice would touch.
    const AgedPieces aged = find_aged_pieces(
        *listing.jobs, [&] { return still_available(arguments, catalog, source, db_id); });
    PruneChoice choice = pruning_choice(arguments, src_print, aged);
    logger.debug(fmt::format("Comparing and editing backup pieces for source {}", src_print));
    auto preview = report_preview(choice.prune, aged, catalog, source, db_id);
    AgeingSummary summary = age_backup_pieces(
        aged, [&] { return recorded_pieces(catalog, source, db_id); }, credentials, source_num,
        choice.prune, choice.diff_dump_dir, arguments.authtoken);
    summary.preview = std::move(preview);
    const std::string numbers = summary_line(src_print, summary, choice.prune);
    logger.info(numbers);
    print(numbers);
    std::string done = fmt::format("Successfully completed source {}", src_print);
    logger.info(done);
    print(done);
}

// One turn of the main loop: a failure ends this source only, and gives false. An ExitRequest
// or an interruption is no failure of the source and passes through; so does a failure that a
// signal caused (a prompt's read cut short, say).
bool run_source_turn(const RunParameters& arguments, const Credentials& credentials,
                     const ApiInstance& dv_api, OracleConnection& catalog, size_t source_num) {
    interrupt::check();
    interrupt::Step step("working on source " + credentials.source_sids[source_num]);
    try {
        reconcile_source(arguments, credentials, dv_api, catalog, source_num);
        return true;
    } catch (const std::exception& failure) {
        interrupt::check();
        logger.exception(failure);
        std::string message = fmt::format(
            "Could not successfully complete source {}. Check logs for more information.",
            credentials.source_sids[source_num]);
        logger.info(message);
        print(message);
        return false;
    }
}

void remove_working_directory() {
    logger.debug(fmt::format("Removing working directory {}", WORKING_DIRECTORY));
    std::error_code error;
    // A folder that is already gone counts as a failure too: something else removed it.
    const std::filesystem::path folder = paths::native(WORKING_DIRECTORY);
    if (!std::filesystem::is_directory(folder, error) ||
        std::filesystem::remove_all(folder, error) == static_cast<std::uintmax_t>(-1) || error) {
        logger.error("Unable to remove working directory");
    }
}

// Ends the run before anything is started or created when the user is not the one the tool
// must run as: folders made now would belong to the wrong user.
void refuse_wrong_login() {
    if (auto refusal = login_refusal()) {
        print(*refusal);
        throw ExitRequest{1};
    }
}

// Why `folder` cannot take a report: the system's error, or what it is instead of a folder.
std::string why_not_writable_folder(const std::string& folder) {
    if (!paths::is_directory(folder)) {
        std::error_code error;
        const auto status = std::filesystem::status(paths::native(folder), error);
        if (error || status.type() == std::filesystem::file_type::not_found)
            return error ? error.message() : "No such file or directory";
        return "it is not a folder";
    }
    errno = 0;
    if (files::may_write_in(folder)) return {};
    return errno ? std::strerror(errno) : "it is read-only";
}

// A report folder that cannot take the report would fail every source after all the work:
// refuse it before anything runs.
void check_output_folder(const RunParameters& arguments) {
    if (arguments.prune.value_or(true)) return;
    const std::string folder = arguments.outputdirectory.value_or("");
    const std::string why = why_not_writable_folder(folder);
    if (why.empty()) return;
    print(fmt::format("The output folder {} does not exist or is not writable", folder));
    print(fmt::format("Option 'outputdirectory' of {}: {}", arguments.argfile.value_or(""), why));
    throw ExitRequest{1};
}

ParsedArguments read_parameters(const std::vector<std::string>& argv) {
    interrupt::Step step("reading the run parameters");
    RunParameters command_line = get_arguments(argv, std::cout, std::cerr);
    refuse_wrong_login();
    ParsedArguments parsed = read_run_parameters(std::move(command_line), std::cin, std::cout);
    check_output_folder(parsed.arguments);
    // Nothing so far waits: a signal that came meanwhile is seen here, before any file is made.
    interrupt::check();
    return parsed;
}

// From the command line to "Script complete": 0 when every source completed, 3 when one
// failed.
int run_stages(const std::vector<std::string>& argv) {
    ParsedArguments parsed = read_parameters(argv);
    const RunParameters& arguments = parsed.arguments;
    // Shown now, and logged as soon as the log is open.
    std::vector<std::string> warnings = std::move(parsed.warnings);
    if (reversed_range(arguments)) {
        print(REVERSED_RANGE);
        warnings.emplace_back(REVERSED_RANGE);
    }
    {
        interrupt::Step step("discovering the installation");
        set_global_vars(arguments, warnings);
    }
    Credentials credentials = gather_credentials(parsed);
    std::unique_ptr<ApiInstance> dv_api = pass_gate(arguments, credentials);
    OracleConnection catalog = establish_connection(credentials);
    size_t failed = 0;
    for (size_t source_num = 0; source_num < credentials.sourcedb_strings.size(); ++source_num)
        failed += !run_source_turn(arguments, credentials, *dv_api, catalog, source_num);
    logger.debug("Closing database connection");
    catalog.close();
    remove_working_directory();
    print(fmt::format("Sources: {} completed, {} failed",
                      credentials.sourcedb_strings.size() - failed, failed));
    print("Script complete");
    return failed ? 3 : 0;
}

// A working folder left by a run that ends early; a complete run has removed its own.
void remove_leftover_working_directory() {
    if (!WORKING_DIRECTORY.empty() && paths::is_directory(WORKING_DIRECTORY))
        remove_working_directory();
}

// Before the log is open the console line is the only record, so it names the step itself and
// points to no log.
int end_interrupted(int signal) {
    if (!log::log_file_open()) {
        print(fmt::format("Pelicote was interrupted by signal {} while {} and has stopped", signal,
                          interrupt::current_step()));
        return interrupt::exit_status(signal);
    }
    logger.error(
        fmt::format("Interrupted by signal {} while {}", signal, interrupt::current_step()));
    remove_leftover_working_directory();
    // Before the log is open (at a prompt, say) the console is the only record.
    print(log::log_file_open()
              ? fmt::format("Pelicote was interrupted by signal {} and has stopped; see its log",
                            signal)
              : fmt::format("Pelicote was interrupted by signal {} while {} and has stopped",
                            signal, interrupt::current_step()));
    return interrupt::exit_status(signal);
}

// The run with every way of ending turned into its exit status. A failure while a signal is
// pending is taken for what the signal caused.
int run_guarded(const std::vector<std::string>& argv) {
    try {
        return run_stages(argv);
    } catch (const interrupt::Interrupted& interrupted) {
        return end_interrupted(interrupted.signal);
    } catch (const ExitRequest& request) {
        if (interrupt::pending()) return end_interrupted(interrupt::pending());
        remove_leftover_working_directory();
        return request.status;
    } catch (const std::exception& failure) {
        if (interrupt::pending()) return end_interrupted(interrupt::pending());
        remove_leftover_working_directory();
        std::cerr << failure.what() << std::endl;
        return 1;
    }
}

}  // namespace

OracleConnection establish_connection(const Credentials& credentials) {
    interrupt::Step step("connecting to the catalog");
    logger.debug("Establishing connection to catalog...");
    try {
        OracleConnection catalog(credentials.catalogdb_string, credentials.catalogdb);
        logger.debug("Connected to catalog db");
        return catalog;
    } catch (const std::exception& failure) {
        log::Logger("root").exception(failure);
        throw;
    }
}

TextList get_ora_backup_pieces(OracleConnection& catalog, const std::optional<DateTime>& from_date,
                               const std::optional<DateTime>& to_date, std::int64_t db_id) {
    return catalog.get_backup_pieces(from_date, to_date, db_id);
}

int run(const std::vector<std::string>& argv) {
    const int status = run_guarded(argv);
    // Dropped unless this run's frame is open in the log: a refused run has closed it.
    logger.info(
        fmt::format("Pelicote finished with status {} (pid {})", status, sys::process_id()));
    return status;
}

}  // namespace pelicote
