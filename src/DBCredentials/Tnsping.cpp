#include <fmt/format.h>

#include <csignal>
#include <cstdlib>

#include "DBCredentials/Credentials.h"
#include "dialogue/Child.h"
#include "dialogue/WaitLimits.h"
#include "util/Log.h"
#include "util/OutFile.h"
#include "util/Paths.h"
#include "util/Platform.h"
#include "util/System.h"
#include "util/Text.h"
#include "util/TimeStamp.h"

namespace pelicote {

namespace {

const log::Logger logger("DBCredentials");

bool ends_value(char c) {
    return c == ')' || c == '(' || text::is_space(c);
}

// The output of tnsping after "Used TNSNAMES adapter", which holds the connect descriptor.
std::string run_tnsping(const std::string& oracle_home, const std::string& db_sid,
                        const std::string& job_res_dir) {
    OutFile transcript = OutFile::create(transcript_path(job_res_dir, "tnsping"));
    transcript.write("tnsping " + db_sid + "\n");
    dialogue::SpawnOptions options{
        oracle_environment(oracle_home, db_sid, sys::environment_variable("PATH").value_or("")),
        &transcript, dialogue::wait_limits::TNSPING};
    auto child = dialogue::Child::spawn({"tnsping", db_sid}, options);
    child.expect("Used TNSNAMES adapter");
    std::string descriptor = child.read();
    child.interrupt();
    child.wait();
    return descriptor;
}

}  // namespace

dialogue::Environment oracle_environment(const std::string& oracle_home, const std::string& db_sid,
                                         const std::string& path) {
    using namespace platform;
    std::string new_path =
        oracle_home + dir_separator(CURRENT) + "bin" + path_list_separator(CURRENT) + path;
    dialogue::Environment env{
        {"PATH", new_path}, {"ORACLE_SID", db_sid}, {"ORACLE_HOME", oracle_home}};
    if (CURRENT == Os::Windows)
        if (auto system_root = sys::environment_variable("SystemRoot"))
            env["SystemRoot"] = *system_root;
    return env;
}

// The value runs to the entry's ")" rather than stopping at the first character that is not a
// letter, digit, underscore or dot: host names such as db-host-01 must come back whole.
std::optional<std::string> find_descriptor_value(std::string_view text, std::string_view keyword) {
    for (size_t at = text.find(keyword); at != std::string_view::npos;
         at = text.find(keyword, at + 1)) {
        const size_t start = at + keyword.size() + 3;
        if (start >= text.size()) break;
        const std::string_view gap = text.substr(at + keyword.size(), 3);
        if (!text::is_space(gap[0]) || gap[1] != '=' || !text::is_space(gap[2])) continue;
        size_t end = start;
        while (end < text.size() && !ends_value(text[end])) ++end;
        if (end > start && end < text.size()) return std::string(text.substr(start, end - start));
    }
    return std::nullopt;
}

TnsAddress get_host_port_tnsping(const std::string& quennix, const std::string& db_sid,
                                 const std::string& client, const std::string& vm,
                                 const std::string& working_dir, const std::string& job_res_dir,
                                 bool catalog, const std::string& source_dbsid) {
    const std::string oracle_home =
        get_ora_env(quennix, catalog ? source_dbsid : db_sid, client, vm, working_dir, job_res_dir);
    const std::string descriptor = run_tnsping(oracle_home, db_sid, job_res_dir);
    auto host = find_descriptor_value(descriptor, "HOST");
    auto port = find_descriptor_value(descriptor, "PORT");
    auto service_name = find_descriptor_value(descriptor, "SERVICE_NAME");
    if (!host || !port || !service_name) throw Error(fmt::format("Tnsping {} failed", db_sid));
    logger.debug(
        fmt::format("Registered {} as host, {} as port, {} as service name for database {}", *host,
                    *port, *service_name, db_sid));
    return {*host, *port, *service_name};
}

}  // namespace pelicote
