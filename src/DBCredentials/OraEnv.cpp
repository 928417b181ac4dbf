#include <fmt/format.h>

#include <algorithm>

#include "DBCredentials/Credentials.h"
#include "dialogue/Child.h"
#include "dialogue/WaitLimits.h"
#include "util/Error.h"
#include "util/OutFile.h"
#include "util/Paths.h"
#include "util/Text.h"
#include "util/TimeStamp.h"

namespace pelicote {

namespace {

// Reads what the tool still prints after its ERROR, so that the transcript the failure points
// to holds the details, and reaps it. A tool that then hangs is ended; the ERROR is what counts.
void finish_after_error(dialogue::Child& tool) {
    try {
        tool.read();
        tool.wait();
    } catch (const Error&) {
        tool.terminate();
    }
}

// Runs the tool to its end; returns true when it reported INFO before any ERROR. A tool that
// reported INFO and then ended with a non-zero status or by a signal may have written part of
// its list: that fails, naming the status and the transcript.
bool run_find_oracle_dbs(const std::string& quennix, const std::string& output,
                         const std::string& client_name, const std::string& vm,
                         OutFile& transcript) {
    transcript.write(fmt::format("\"{}\" -tools -findOracleDBs -o \"{}\" -vm {} -cn {}\n", quennix,
                                 output, vm, client_name));
    dialogue::SpawnOptions options{std::nullopt, &transcript,
                                   dialogue::wait_limits::QUENNIX_ORAENV};
    auto tool = dialogue::Child::spawn(
        {quennix, "-tools", "-findOracleDBs", "-o", output, "-vm", vm, "-cn", client_name},
        options);
    if (tool.expect(std::vector<std::string>{"INFO", "ERROR"}) == 1) {
        finish_after_error(tool);
        return false;
    }
    // The output file is complete only once the tool has ended, and only if it ended well.
    tool.read();
    if (const int status = tool.wait())
        throw Error(fmt::format(
            "Quennix -findOracleDBs reported success but ended with status {}, so its list of "
            "databases is not used; its transcript is {}",
            status, transcript.path()));
    return true;
}

}  // namespace

std::optional<std::string> find_oracle_home(std::string_view listing, std::string_view name) {
    const std::string wanted = text::to_lower(name);
    for (size_t start = 0; start < listing.size();) {
        const size_t end = std::min(listing.find('\n', start), listing.size() - 1) + 1;
        const auto fields = text::split(listing.substr(start, end - start), "|");
        start = end;
        if (text::to_lower(fields[0]) != wanted) continue;
        if (fields.size() < 2)
            throw Error(fmt::format("Quennix listed database {} without an Oracle home", name));
        return std::string(text::trim(fields[1]));
    }
    return std::nullopt;
}

std::string get_ora_env(const std::string& quennix, const std::string& instance,
                        const std::string& client_name, const std::string& vm,
                        const std::string& working_dir, const std::string& job_res_dir) {
    const std::string output = paths::normalize(paths::join(working_dir, "oraenv.txt"));
    const std::string transcript_path = pelicote::transcript_path(job_res_dir, "Quennix");
    OutFile transcript = OutFile::create(transcript_path);
    if (!run_find_oracle_dbs(quennix, output, client_name, vm, transcript))
        throw Error(fmt::format(
            "Something went wrong with setting oraenv. Check logfile {} for more details.",
            transcript_path));
    transcript.close();
    auto home = find_oracle_home(read_file(output), instance);
    if (!home)
        throw Error(
            fmt::format("Could not get Oracle home from Quennix for database {}", instance));
    return *home;
}

}  // namespace pelicote
