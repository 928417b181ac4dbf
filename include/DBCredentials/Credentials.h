#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "dialogue/Child.h"

namespace pelicote {

// The database and system parameters of a run, filled once by the constructor and then only
// read. The per-source lists are parallel: one index selects the same source in each.
struct Credentials {
    Credentials(const std::vector<std::string>& connections,
                const std::vector<std::string>& instance_names, const std::string& instance,
                const std::string& agent, const std::string& working_dir,
                const std::string& quennix, const std::string& nh_host,
                const std::string& nh_client, const std::string& job_res_dir);

    std::string catalogdb_string;
    std::vector<std::string> sourcedb_strings;
    std::string catalogdb;
    std::string nh_client;
    std::string localhost;
    std::string instance;
    std::vector<std::string> source_sids;
    std::vector<std::string> source_instances;
    std::vector<std::string> source_hosts;
    std::vector<std::string> source_ports;
    std::string nh_host;
    std::string catalog_host;
    std::string catalog_port;
    std::string working_dir;
    std::string agent;
};

struct DbInfo {
    std::string name;
    std::string host;
    std::string port;
    std::string connection_string;
};

struct TnsAddress {
    std::string host;
    std::string port;
    std::string service_name;
};

// Splits a connection string into name, host and port and gives the string to connect with.
// An easy-connect tail ("host:port/service") is taken as it stands and starts no program; a
// tail that names only a TNS alias is resolved through the agent tool and tnsping
// (get_host_port_tnsping) and rewritten to "user@host:port/service". Failures throw Error;
// their messages never hold the user part, which carries the password.
DbInfo get_db_info(const std::string& quennix, const std::string& con_string,
                   const std::string& client, const std::string& vm, const std::string& working_dir,
                   const std::string& job_res_dir, bool catalog = false,
                   const std::string& source_dbsid = {});

// Resolves the alias `db_sid` with tnsping from the Oracle home of `db_sid` (of `source_dbsid`
// when `catalog`), writing the transcript "tnsping_{ts}.out" in `job_res_dir`. Throws
// "Tnsping {db_sid} failed" when the descriptor lacks HOST, PORT or SERVICE_NAME, and the
// dialogue's failure when tnsping never reports the alias resolved.
TnsAddress get_host_port_tnsping(const std::string& quennix, const std::string& db_sid,
                                 const std::string& client, const std::string& vm,
                                 const std::string& working_dir, const std::string& job_res_dir,
                                 bool catalog = false, const std::string& source_dbsid = {});

// The environment an Oracle program (tnsping, rman) runs with: exactly PATH, the Oracle home's
// bin folder ahead of `path` so that its programs are found first, ORACLE_SID and ORACLE_HOME.
// Nothing else of ours (another home's settings) can steer the program elsewhere. On Windows
// also SystemRoot, as ours: without it a Windows program cannot load the system's network
// libraries.
dialogue::Environment oracle_environment(const std::string& oracle_home, const std::string& db_sid,
                                         const std::string& path);

// The Oracle home of the database named `instance`, as the agent tool reports it in
// `working_dir`/oraenv.txt; the tool's transcript is "Quennix_{ts}.out" in `job_res_dir`.
// Throws when the tool shows "ERROR" or lists no such database.
std::string get_ora_env(const std::string& quennix, const std::string& instance,
                        const std::string& client_name, const std::string& vm,
                        const std::string& working_dir, const std::string& job_res_dir);

// The parts of a connection string around its one "@": the user part, and the tail. An "@"
// inside double quotes (a quoted password) does not count. Throws Error, whose message shows
// no part of the string, when there is no "@", more than one, or an "@" in quotes after it:
// the split then names the same database as a split at the last "@".
struct ConnectionParts {
    std::string user;
    std::string tail;
};
ConnectionParts split_connection_string(std::string_view con_string);

// The value of the entry `keyword` in a connect descriptor: the keyword, exactly one
// whitespace character, "=", exactly one whitespace character, then the value up to the next
// ")", "(" or whitespace, which must exist. The first entry that fits wins; nothing if none.
std::optional<std::string> find_descriptor_value(std::string_view text, std::string_view keyword);

// The Oracle home that the agent tool's listing gives for `name`: the second "|"-separated
// field, trimmed, of the first line whose first field (taken whole, its line end included
// when it is the only field) equals `name` ignoring case. Nothing when no line matches;
// throws Error when the matching line has no second field.
std::optional<std::string> find_oracle_home(std::string_view listing, std::string_view name);

}  // namespace pelicote
