#include "Pelicote/Ageing.h"

#include <fmt/format.h>

#include <iostream>
#include <memory>
#include <span>

#include "Pelicote/pieces/DifferenceReport.h"
#include "Pelicote/prune/DeletionAccount.h"
#include "Pelicote/prune/RmanBatches.h"
#include "Pelicote/prune/RmanDialogue.h"
#include "Pelicote/prune/RmanScript.h"
#include "Pelicote/prune/RmanTranscript.h"
#include "Pelicote/site/Installation.h"
#include "util/Error.h"
#include "util/Interrupt.h"
#include "util/Log.h"
#include "util/Paths.h"
#include "util/Terminal.h"
#include "util/TimeStamp.h"

namespace pelicote {

namespace {

constexpr platform::Os OS = platform::CURRENT;

const char* const NO_DIFFERENCE = "No difference found between Dravelin and Oracle backups";

std::string withheld_warning(const std::vector<std::string_view>& withheld) {
    return fmt::format("Withheld {} that RMAN still lists as available: {}",
                       count_pieces(withheld.size()), name_handles(withheld));
}

// ---- prune mode ----

std::string script_path() {
    return paths::normalize(paths::join(WORKING_DIRECTORY, "DeleteBackupPieces.rman"));
}

// Writes the script that deletes `batch`; every batch goes to the same path in turn.
void write_script(std::span<const std::string_view> batch, const std::string& instance,
                  const std::string& authfile) {
    const std::string path = script_path();
    logger.debug("Writing RMAN script to " + path);
    write_rman_script(path, rman_script_lines(OS, HOME_DIR, instance, authfile, batch));
}

// The first batch's script, and a check that every handle can be named, before RMAN starts.
void write_first_script(std::span<const std::string_view> named, const std::string& instance,
                        const std::string& authfile) {
    log::log_failure(logger, "Something went wrong when trying to write RMAN script", [&] {
        check_nameable(named);
        write_script(named.first(std::min(RMAN_BATCH, named.size())), instance, authfile);
    });
}

// "RMAN_<sid>_<what>.csv" beside RMAN's transcript.
std::string path_beside_transcript(const std::string& db_sid, const char* what) {
    return paths::join(JOB_RES_DIR, fmt::format("RMAN_{}_{}.csv", db_sid, what));
}

// The CSV of `rows` beside RMAN's transcript; its path, or empty when there is nothing to list.
// A failure to write it is logged and fails nothing: the log names the pieces too.
std::string list_beside_transcript(const std::vector<JobRow>& rows, const std::string& db_sid,
                                   const char* what) {
    if (rows.empty()) return {};
    const std::string path = path_beside_transcript(db_sid, what);
    try {
        write_job_rows(path, rows);
    } catch (const std::exception& failure) {
        logger.error("Could not write to file " + path);
        logger.exception(failure);
    }
    return path;
}

std::vector<std::string_view> handles_of(const std::vector<JobRow>& rows) {
    std::vector<std::string_view> handles;
    for (const auto& row : rows)
        handles.insert(handles.end(), row.handles.begin(), row.handles.end());
    return handles;
}

void warn_unknown(const std::vector<JobRow>& rows, const std::string& path) {
    const auto handles = handles_of(rows);
    logger.warning(fmt::format(
        "RMAN's repository has no record of {} of the aged pieces, so RMAN cannot delete them: "
        "{}; they are listed in {} for removal on the Nexhold",
        count_pieces(handles.size()), name_handles(handles), path));
}

void warn_kept(const std::vector<JobRow>& rows, const std::string& path) {
    const auto handles = handles_of(rows);
    logger.warning(fmt::format(
        "RMAN kept {}: its records say EXPIRED, yet it found them on the media (RMAN-06207): {}; "
        "they are listed in {}. Run a CROSSCHECK of them through the Dravelin channel; RMAN's "
        "own retention policy then decides",
        count_pieces(handles.size()), name_handles(handles), path));
}

// Asks the Nexhold which of the pieces RMAN confirmed it still lists; nothing when it cannot
// be asked, which is logged.
std::optional<TextList> ask_nexhold(const StillListed& still_listed, const RmanReport& report,
                                    const std::string& db_sid) {
    if (report.confirmed.empty()) return TextList();
    logger.debug(fmt::format("Listing the pieces of source {} on the Nexhold again", db_sid));
    try {
        return still_listed(StringSet(report.confirmed));
    } catch (const interrupt::Interrupted&) {
        logger.error(fmt::format(
            "RMAN had confirmed the deletion of {} pieces when the run was interrupted; the "
            "Nexhold was not asked whether they are gone",
            report.confirmed.size()));
        throw;
    } catch (const std::exception& failure) {
        logger.error(fmt::format(
            "The Nexhold could not be asked whether the {} pieces RMAN reported deleted are gone",
            report.confirmed.size()));
        logger.exception(failure);
        return std::nullopt;
    }
}

// Logs why the pieces not deleted were not, with RMAN's own lines.
void log_not_deleted(const DeletionAccount& account, const RmanReport& report, const BatchRun& run,
                     const std::string& path) {
    if (!account.contradicted.empty())
        logger.error(fmt::format("The Nexhold still lists {} that RMAN reported deleted: {}",
                                 count_pieces(account.contradicted.size()),
                                 name_handles(account.contradicted)));
    if (run.stopped)
        logger.error(fmt::format("RMAN stopped after {} of {} batches: {}", run.run, run.batches,
                                 run.why_stopped));
    const auto handles = handles_of(account.not_deleted);
    if (!handles.empty())
        logger.error(fmt::format("{} not deleted: {}; they are listed in {}",
                                 count_pieces(handles.size()), name_handles(handles), path));
    for (const auto& message : report.messages) logger.error(message);
    if (report.messages_left_out > 0)
        logger.error(fmt::format("... and {} more RMAN- and ORA- lines in the transcript",
                                 report.messages_left_out));
}

void fill_summary(AgeingSummary& summary, const DeletionAccount& account,
                  const std::string& db_sid) {
    summary.confirmed = account.confirmed;
    summary.deleted = account.deleted;
    summary.proven = account.proven;
    summary.kept = count_handles(account.kept);
    summary.unknown = count_handles(account.unknown);
    summary.not_deleted = count_handles(account.not_deleted);
    summary.kept_file = list_beside_transcript(account.kept, db_sid, "kept");
    summary.unknown_file = list_beside_transcript(account.unknown, db_sid, "unknown");
    summary.not_deleted_file = list_beside_transcript(account.not_deleted, db_sid, "not_deleted");
}

// Logs the account; a source with pieces not deleted, or whose deletions the Nexhold could not
// confirm, fails after its numbers line.
void report_account(const DeletionAccount& account, const RmanReport& report, const BatchRun& run,
                    const AgeingSummary& summary, const std::string& db_sid) {
    if (!account.unknown.empty()) warn_unknown(account.unknown, summary.unknown_file);
    if (!account.kept.empty()) warn_kept(account.kept, summary.kept_file);
    if (account.not_deleted.empty() && account.proven) {
        for (const auto& message : report.messages) logger.warning(message);
        return;
    }
    log_not_deleted(account, report, run, summary.not_deleted_file);
    const std::string numbers = summary_line(db_sid, summary, true);
    logger.error(numbers);
    std::cout << numbers << std::endl;
    throw PruneFailure(
        fmt::format("RMAN deleted {} of {} aged pieces. Check logs for more details.",
                    account.deleted, account.aged),
        summary);
}

// What RMAN had done when a signal stopped the run: logged, and what is left listed. Nothing
// here may stop the interruption that is unwinding.
void account_interrupted(const AgedPieces& aged, const RepositorySplit& split,
                         const RmanReport& report, const std::string& db_sid) {
    try {
        // What is left is what RMAN did not confirm; the Nexhold is not asked now.
        const DeletionAccount account =
            account_deletions(aged, split, report, std::optional<StringSet>(StringSet()));
        logger.error(fmt::format(
            "RMAN had confirmed the deletion of {} of the {} pieces it was asked to delete when "
            "the run was interrupted; the Nexhold was not asked whether they are gone",
            report.confirmed.size(), split.named.size()));
        const std::string path = path_beside_transcript(db_sid, "not_deleted");
        write_job_rows_while_stopping(path, account.not_deleted);
        logger.error(fmt::format("The {} not confirmed deleted are listed in {}",
                                 count_pieces(count_handles(account.not_deleted)), path));
    } catch (const std::exception& failure) {
        logger.exception(failure);
    }
}

// A deletion must be on record: once the log cannot be written, RMAN is not even started.
void require_writable_log() {
    if (log::write_failed())
        throw Error("Pelicote's log cannot be written, so no RMAN deletion is started");
}

// Runs the batches in RMAN and returns what RMAN printed. An interruption, from RMAN's start
// on, is accounted for before it passes on.
RmanReport run_rman(const AgedPieces& aged, const RepositorySplit& split,
                    const Credentials& credentials, std::size_t source_num,
                    const std::string& authfile, BatchRun& run, std::string& transcript) {
    const std::string& db_sid = credentials.source_sids.at(source_num);
    RmanTranscriptReader reader;
    require_writable_log();
    try {
        auto session = log::log_failure(
            logger, "Something went wrong with setting oraenv or RMAN",
            [&] { return std::make_unique<RmanSession>(credentials, source_num); });
        transcript = session->transcript_path();
        PruneProgress progress(db_sid, split.named.size(), is_terminal(1));
        run = run_batches(
            *session, split.named, script_path(),
            [&](auto batch) { write_script(batch, credentials.instance, authfile); }, reader,
            progress);
        session->close();
    } catch (const interrupt::Interrupted&) {
        account_interrupted(aged, split, reader.report(), db_sid);
        throw;
    }
    return reader.take();
}

void prune_aged(const AgedPieces& aged, const RecordedPieces& recorded,
                const StillListed& still_listed, const Credentials& credentials,
                std::size_t source_num, const std::string& authfile, AgeingSummary& summary) {
    if (aged.count() == 0) {
        logger.debug("No backups found to be aged");
        return;
    }
    const std::string& db_sid = credentials.source_sids.at(source_num);
    const RepositorySplit split = split_by_repository(aged, recorded());
    RmanReport report;
    BatchRun run;
    std::optional<TextList> listed = TextList();
    if (!split.named.empty()) {
        write_first_script(split.named, credentials.instance, authfile);
        report = run_rman(aged, split, credentials, source_num, authfile, run, summary.file);
        listed = ask_nexhold(still_listed, report, db_sid);
    }
    std::optional<StringSet> still;
    if (listed) still.emplace(*listed);
    const DeletionAccount account = account_deletions(aged, split, report, still);
    fill_summary(summary, account, db_sid);
    report_account(account, report, run, summary, db_sid);
}

// ---- report mode ----

// Returns the report's path, or nothing when no piece was aged.
std::string report_aged(const std::vector<JobRow>& rows, const std::string& db_sid,
                        const std::optional<std::string>& output_directory) {
    const std::string path = paths::normalize(paths::join(
        output_directory.value_or(""), "Pelicote_" + db_sid + "_" + time_stamp() + ".csv"));
    return log::log_failure(logger, "Could not write to file " + path, [&]() -> std::string {
        if (rows.empty()) {
            logger.debug(NO_DIFFERENCE);
            std::cout << NO_DIFFERENCE << std::endl;
            return {};
        }
        logger.debug("Writing difference to file " + path);
        write_job_rows(path, rows);
        logger.debug("Successfully wrote to file");
        return path;
    });
}

std::string counted(std::size_t n, const char* noun) {
    return fmt::format("{} {}{}", n, noun, n == 1 ? "" : "s");
}

std::string prune_numbers(const AgeingSummary& summary) {
    std::string line =
        summary.proven
            ? fmt::format("RMAN deleted {} of {} in {}", summary.deleted,
                          counted(summary.pieces, "aged piece"), counted(summary.jobs, "job"))
            : fmt::format(
                  "RMAN confirmed {} of {} in {}, but the Nexhold could not be asked "
                  "whether they are gone",
                  summary.confirmed, counted(summary.pieces, "aged piece"),
                  counted(summary.jobs, "job"));
    if (!summary.file.empty()) line += fmt::format(" (transcript {})", summary.file);
    const struct {
        std::size_t n;
        const char* what;
        const std::string& file;
    } classes[] = {{summary.kept, "kept by RMAN", summary.kept_file},
                   {summary.unknown, "unknown to RMAN", summary.unknown_file},
                   {summary.not_deleted, "not deleted", summary.not_deleted_file}};
    for (const auto& c : classes)
        if (c.n > 0) line += fmt::format("; {} {}, listed in {}", c.n, c.what, c.file);
    return line;
}

// The report is the preview of a prune: how RMAN's repository would have RMAN treat the pieces.
std::string preview_clause(const PrunePreview& preview) {
    return fmt::format(
        "; RMAN records {} as UNAVAILABLE (a prune would delete them), {} as EXPIRED (RMAN would "
        "keep them), {} not at all",
        preview.unavailable, preview.expired, preview.unrecorded);
}

}  // namespace

std::string summary_line(const std::string& sid, const AgeingSummary& summary, bool prune) {
    std::string line = fmt::format("Source {}: ", sid);
    if (summary.pieces == 0) {
        line += "no aged pieces";
    } else if (!prune) {
        line += fmt::format("{} in {} written to {}", counted(summary.pieces, "aged piece"),
                            counted(summary.jobs, "job"), summary.file);
        if (summary.preview) line += preview_clause(*summary.preview);
    } else {
        line += prune_numbers(summary);
    }
    if (summary.withheld > 0)
        line += fmt::format("; {} withheld as still available", summary.withheld);
    return line;
}

AgeingSummary age_backup_pieces(const AgedPieces& aged, const RecordedPieces& recorded,
                                const StillListed& still_listed, const Credentials& credentials,
                                std::size_t source_num, bool prune,
                                const std::optional<std::string>& output_directory,
                                const std::string& authfile) {
    if (!aged.withheld.empty()) logger.warning(withheld_warning(aged.withheld));
    AgeingSummary summary;
    summary.pieces = aged.count();
    summary.jobs = aged.rows.size();
    summary.withheld = aged.withheld.size();
    if (prune)
        prune_aged(aged, recorded, still_listed, credentials, source_num, authfile, summary);
    else
        summary.file =
            report_aged(aged.rows, credentials.source_sids.at(source_num), output_directory);
    return summary;
}

}  // namespace pelicote
