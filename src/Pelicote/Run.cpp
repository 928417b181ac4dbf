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
#include "Pelicote/RunSummary.h"
#include "Pelicote/Version.h"
#include "Pelicote/parameters/RunParameters.h"
#include "Pelicote/pieces/PieceListing.h"
#include "Pelicote/site/Installation.h"
#include "util/Error.h"
#include "util/Files.h"
#include "util/Interrupt.h"
#include "util/Paths.h"
#include "util/RunClock.h"
#include "util/StringSet.h"
#include "util/System.h"

namespace pelicote {

namespace {

const char* const VERIFICATION_ERROR = "Source registration with the catalog could not be verified";
// The exit status of a run in which a source failed.
constexpr int FAILED_SOURCE_STATUS = 3;
// The exit status of a run that went on although its log could not be written.
constexpr int LOG_FAILED_STATUS = 4;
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

// ---- what the run summary records ----

RunSummary the_summary;
bool menu_exit_noted = false;
// The source whose turn is under way, if any: the one an interruption stops.
std::optional<size_t> running_source;

void summarize_mode(const RunParameters& arguments) {
    the_summary.mode = !arguments.prune ? "menu" : *arguments.prune ? "prune" : "report";
}

void summarize_sources(const Credentials& credentials) {
    for (const std::string& sid : credentials.source_sids)
        the_summary.sources.push_back(SourceSummary{.name = sid});
}

SourceSummary& summary_of(size_t source_num) {
    return the_summary.sources.at(source_num);
}

// Why the run stopped short of its end, on one line and without the token.
void note_stop(std::string_view reason) {
    if (the_summary.reason.empty()) the_summary.reason = log::shown(reason);
}

// The source a signal or "0. Exit" stopped in the middle of its turn.
void note_stopped_source(std::string_view why) {
    if (!running_source || *running_source >= the_summary.sources.size()) return;
    SourceSummary& source = summary_of(*running_source);
    source.outcome = SourceOutcome::interrupted;
    source.reason = std::string(why);
}

// Writes the summary into this run's job-results folder; returns its path, or nothing when the
// run never made that folder. A summary that cannot be written is logged and told on standard
// error; the run's status stays what it was.
std::optional<std::string> finish_summary(int status) {
    if (JOB_RES_DIR.empty()) return std::nullopt;
    the_summary.version = std::string(program_version());
    the_summary.pid = sys::process_id();
    the_summary.started = run_clock::started_utc();
    the_summary.ended = run_clock::utc(std::chrono::system_clock::now());
    the_summary.seconds = run_clock::elapsed_seconds();
    the_summary.exit_status = status;
    // A later signal or a log failure changes the status, and then the meaning with it.
    the_summary.meaning = menu_exit_noted && (status == 0 || status == FAILED_SOURCE_STATUS)
                              ? "\"0. Exit\" was chosen at the menu"
                              : exit_status_meaning(status);
    the_summary.log = log_file_path();
    the_summary.job_results = JOB_RES_DIR;
    const std::string path = paths::join(JOB_RES_DIR, "Pelicote_summary.json");
    try {
        write_run_summary(path, the_summary);
        return path;
    } catch (const std::exception& failure) {
        logger.error("Could not write the run summary", failure);
        std::cerr << failure.what() << std::endl;
        return std::nullopt;
    }
}

// The line under a failed source's console line: why, and where the rest of the story is.
std::string reason_line(const std::exception& failure) {
    return fmt::format("Reason: {} (log: {})", log::shown(failure.what()), log_file_path());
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
        note_stop(gate.auth_message);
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
    logger.debug(
        run_clock::stamped(fmt::format("Establishing connection to source {}", src_print)));
    OracleConnection source(credentials.sourcedb_strings[source_num], src_print);
    const SourceIdentity identity = verify_source(source, catalog, dv_api, credentials, source_num);
    const std::int64_t db_id = identity.db_id;
    logger.debug("Registration verified");

    DvListing listing = list_candidates(arguments, credentials, catalog, source_num, db_id);
    check_dbid(identity, listing, src_print);
    if (!listing.jobs || listing.jobs->empty()) {
        std::string message = fmt::format("No jobs to age for source {}", src_print);
        print(message);
        logger.debug(run_clock::stamped(message));
        summary_of(source_num).counts = {{"aged", 0}, {"jobs", 0}, {"withheld", 0}};
        return;
    }
    // Found before the choice, so that the menu can say what each choice would touch.
    const AgedPieces aged = find_aged_pieces(
        *listing.jobs, [&] { return still_available(arguments, catalog, source, db_id); });
    PruneChoice choice = pruning_choice(arguments, src_print, aged);
    logger.debug(fmt::format("Comparing and editing backup pieces for source {}", src_print));
    auto preview = report_preview(choice.prune, aged, catalog, source, db_id);
    AgeingSummary summary = age_backup_pieces(
        aged, [&] { return recorded_pieces(catalog, source, db_id); },
        [&](const StringSet& asked) {
            return get_still_listed(credentials, arguments.fromdate, arguments.todate, source_num,
                                    asked);
        },
        credentials, source_num, choice.prune, choice.diff_dump_dir, arguments.authtoken);
    summary.preview = std::move(preview);
    add_ageing(summary_of(source_num), summary, choice.prune);
    const std::string numbers = summary_line(src_print, summary, choice.prune);
    logger.info(numbers);
    print(numbers);
    std::string done = fmt::format("Successfully completed source {}", src_print);
    logger.info(run_clock::stamped(done));
    print(done);
}

// One turn of the main loop: a failure ends this source only, and gives false. An ExitRequest
// or an interruption is no failure of the source and passes through; so does a failure that a
// signal caused (a prompt's read cut short, say).
bool run_source_turn(const RunParameters& arguments, const Credentials& credentials,
                     const ApiInstance& dv_api, OracleConnection& catalog, size_t source_num) {
    interrupt::check();
    interrupt::Step step("working on source " + credentials.source_sids[source_num]);
    running_source = source_num;
    try {
        reconcile_source(arguments, credentials, dv_api, catalog, source_num);
        summary_of(source_num).outcome = SourceOutcome::completed;
        running_source.reset();
        return true;
    } catch (const std::exception& failure) {
        interrupt::check();
        running_source.reset();
        logger.exception(failure);
        std::string message = fmt::format(
            "Could not successfully complete source {}. Check logs for more information.",
            credentials.source_sids[source_num]);
        logger.info(run_clock::stamped(message));
        print(message);
        print(reason_line(failure));
        summary_of(source_num).outcome = SourceOutcome::failed;
        if (const auto* prune = dynamic_cast<const PruneFailure*>(&failure))
            add_ageing(summary_of(source_num), prune->summary, true);
        summary_of(source_num).reason = log::shown(failure.what());
        return false;
    }
}

// "0. Exit" at the menu: the sources from this one on were not worked on.
void note_menu_exit() {
    menu_exit_noted = true;
    note_stop("\"0. Exit\" was chosen at the menu");
    note_stopped_source("\"0. Exit\" was chosen at the menu");
}

// Every source's turn, in order; returns how many failed. "0. Exit" at a source's menu ends the
// run at once, yet a source that failed before it still makes the run a failed one.
size_t run_sources(const RunParameters& arguments, const Credentials& credentials,
                   const ApiInstance& dv_api, OracleConnection& catalog) {
    size_t failed = 0;
    try {
        for (size_t source_num = 0; source_num < credentials.sourcedb_strings.size(); ++source_num)
            failed += !run_source_turn(arguments, credentials, dv_api, catalog, source_num);
    } catch (const ExitRequest& request) {
        // A signal that came with it decides how the run ends (run_guarded).
        if (request.status != 0 || interrupt::pending()) throw;
        note_menu_exit();
        if (failed == 0) throw;
        logger.info(
            fmt::format("Exit chosen at the menu after {} failed", counted(failed, "source")));
        throw ExitRequest{FAILED_SOURCE_STATUS};
    }
    return failed;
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
    summarize_mode(arguments);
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
    summarize_sources(credentials);
    std::unique_ptr<ApiInstance> dv_api = pass_gate(arguments, credentials);
    OracleConnection catalog = establish_connection(credentials);
    const size_t failed = run_sources(arguments, credentials, *dv_api, catalog);
    interrupt::Step closing("finishing the run");
    logger.debug("Closing database connection");
    catalog.close();
    remove_working_directory();
    print(fmt::format("Sources: {} completed, {} failed",
                      credentials.sourcedb_strings.size() - failed, failed));
    print("Script complete");
    return failed ? FAILED_SOURCE_STATUS : 0;
}

// A working folder left by a run that ends early; a complete run has removed its own.
void remove_leftover_working_directory() {
    if (!WORKING_DIRECTORY.empty() && paths::is_directory(WORKING_DIRECTORY))
        remove_working_directory();
}

// Before the log is open the console line is the only record, so it names the step itself and
// points to no log.
int end_interrupted(int signal) {
    const std::string why =
        fmt::format("interrupted by signal {} while {}", signal, interrupt::current_step());
    note_stop(why);
    note_stopped_source(why);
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
        note_stop(failure.what());
        remove_leftover_working_directory();
        std::cerr << failure.what() << std::endl;
        return 1;
    }
}

// A signal that came after the run's last check (while it closed the catalog, removed its
// working folder or printed "Script complete") still ends it as an interruption. From here on
// the signals are held back, so that the closing record is the run's last word.
int with_late_signal(int status) {
    const int signal = interrupt::hold_back();
    if (signal == 0 || status == interrupt::exit_status(signal)) return status;
    return end_interrupted(signal);
}

// A run whose log could not be written has no whole record, however it went otherwise.
int with_log_failure(int status) {
    if (!log::write_failed() || (status != 0 && status != FAILED_SOURCE_STATUS)) return status;
    return LOG_FAILED_STATUS;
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
    run_clock::start();
    const int status = with_log_failure(with_late_signal(run_guarded(argv)));
    const std::optional<std::string> summary = finish_summary(status);
    // Dropped unless this run's frame is open in the log: a refused run has closed it.
    logger.info(
        run_clock::stamped(fmt::format("Pelicote finished with status {} (pid {}){}", status,
                                       sys::process_id(), summary ? "; summary " + *summary : "")));
    return status;
}

}  // namespace pelicote
