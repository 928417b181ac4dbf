#include "Pelicote/Ageing.h"

#include <fmt/format.h>

#include <iostream>

#include "Pelicote/pieces/DifferenceReport.h"
#include "Pelicote/prune/DeletionAccount.h"
#include "Pelicote/prune/RmanDialogue.h"
#include "Pelicote/prune/RmanScript.h"
#include "Pelicote/prune/RmanTranscript.h"
#include "Pelicote/site/Installation.h"
#include "util/Error.h"
#include "util/Interrupt.h"
#include "util/Log.h"
#include "util/Paths.h"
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

void write_script(const std::string& path, const std::vector<std::string_view>& named,
                  const std::string& instance, const std::string& authfile) {
    logger.debug("Writing RMAN script to " + path);
    log::log_failure(logger, "Something went wrong when trying to write RMAN script", [&] {
        write_rman_script(path, rman_script_lines(OS, HOME_DIR, instance, authfile, named));
    });
}

// Writes the pieces RMAN cannot name beside its transcript, in the report's form, so that the
// DBA can remove them on the Nexhold; returns the file's path.
std::string list_unknown(const RepositorySplit& split, const std::string& db_sid) {
    const std::string path = paths::join(JOB_RES_DIR, "RMAN_" + db_sid + "_unknown.csv");
    std::vector<std::string_view> handles;
    for (const auto& row : split.unknown)
        handles.insert(handles.end(), row.handles.begin(), row.handles.end());
    log::log_failure(logger, "Could not write to file " + path,
                     [&] { write_job_rows(path, split.unknown); });
    logger.warning(fmt::format(
        "RMAN's repository has no record of {} of the aged pieces, so RMAN cannot delete them: "
        "{}; they are listed in {} for removal on the Nexhold",
        count_pieces(handles.size()), name_handles(handles), path));
    return path;
}

// Logs how far RMAN had got when a signal stopped the run. A transcript it cannot read is only
// logged: the interruption that is unwinding must reach the run as it is.
void log_confirmed_so_far(const std::string& transcript, std::size_t named) {
    try {
        logger.error(fmt::format(
            "RMAN had confirmed the deletion of {} of the {} pieces it was asked to delete when "
            "the run was interrupted",
            read_rman_transcript(transcript).confirmed.size(), named));
    } catch (const std::exception& failure) {
        logger.exception(failure);
    }
}

// Runs the script; an interruption first logs how far RMAN had got, from its transcript.
void run_rman(const Credentials& credentials, std::size_t source_num, std::size_t named) {
    try {
        run_rman_script(credentials, source_num, script_path());
    } catch (...) {
        if (interrupt::pending())
            log_confirmed_so_far(rman_transcript_path(credentials.source_sids.at(source_num)),
                                 named);
        throw;
    }
}

// Logs what RMAN reported, and fails the source if it did not confirm every piece it was
// asked to delete.
void check_account(const DeletionAccount& account, const RmanReport& report) {
    if (account.unconfirmed.empty()) {
        for (const auto& message : report.messages) logger.warning(message);
        return;
    }
    logger.error(fmt::format("RMAN did not confirm the deletion of {}: {}",
                             count_pieces(account.unconfirmed.size()),
                             name_handles(account.unconfirmed)));
    for (const auto& message : report.messages) logger.error(message);
    if (report.messages_left_out > 0)
        logger.error(fmt::format("... and {} more RMAN- and ORA- lines in the transcript",
                                 report.messages_left_out));
    throw Error(fmt::format("RMAN deleted {} of {} aged pieces. Check logs for more details.",
                            account.deleted, account.aged));
}

void prune_aged(const AgedPieces& aged, const RecordedPieces& recorded,
                const Credentials& credentials, std::size_t source_num, const std::string& authfile,
                AgeingSummary& summary) {
    if (aged.count() == 0) {
        logger.debug("No backups found to be aged");
        return;
    }
    const std::string& db_sid = credentials.source_sids.at(source_num);
    const RepositorySplit split = split_by_repository(aged, recorded());
    summary.unknown = split.unknown_count();
    if (summary.unknown > 0) summary.unknown_file = list_unknown(split, db_sid);
    if (split.named.empty()) return;
    write_script(script_path(), split.named, credentials.instance, authfile);
    log::log_failure(logger, "Something went wrong with setting oraenv or RMAN",
                     [&] { run_rman(credentials, source_num, split.named.size()); });
    summary.file = rman_transcript_path(db_sid);
    const RmanReport report = read_rman_transcript(summary.file);
    const DeletionAccount account = account_deletions(aged, split.named, report);
    summary.deleted = account.deleted;
    check_account(account, report);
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
        line += fmt::format("RMAN deleted {} of {} in {}", summary.deleted,
                            counted(summary.pieces, "aged piece"), counted(summary.jobs, "job"));
        if (!summary.file.empty()) line += fmt::format(" (transcript {})", summary.file);
        if (summary.unknown > 0)
            line += fmt::format("; {} unknown to RMAN, listed in {}", summary.unknown,
                                summary.unknown_file);
    }
    if (summary.withheld > 0)
        line += fmt::format("; {} withheld as still available", summary.withheld);
    return line;
}

AgeingSummary age_backup_pieces(const AgedPieces& aged, const RecordedPieces& recorded,
                                const Credentials& credentials, std::size_t source_num, bool prune,
                                const std::optional<std::string>& output_directory,
                                const std::string& authfile) {
    if (!aged.withheld.empty()) logger.warning(withheld_warning(aged.withheld));
    AgeingSummary summary;
    summary.pieces = aged.count();
    summary.jobs = aged.rows.size();
    summary.withheld = aged.withheld.size();
    if (prune)
        prune_aged(aged, recorded, credentials, source_num, authfile, summary);
    else
        summary.file =
            report_aged(aged.rows, credentials.source_sids.at(source_num), output_directory);
    return summary;
}

}  // namespace pelicote
