#include "DBCredentials/Credentials.h"

#include <fmt/format.h>

#include "util/Error.h"
#include "util/Log.h"
#include "util/System.h"
#include "util/Text.h"

namespace pelicote {

namespace {

const log::Logger logger("DBCredentials");

DbInfo easy_connect_info(const std::string& con_string, const std::string& tail,
                         const std::string& name) {
    const auto host_port = text::split(tail.substr(0, tail.find('/')), ":");
    if (host_port.size() < 2)
        throw Error(fmt::format("No port in the easy connect string '{}'", tail));
    return {name, host_port[0], host_port[1], con_string};
}

void add_source(Credentials& credentials, const DbInfo& info) {
    credentials.source_sids.push_back(info.name);
    credentials.source_hosts.push_back(info.host);
    credentials.source_ports.push_back(info.port);
    credentials.sourcedb_strings.push_back(info.connection_string);
}

void set_catalog(Credentials& credentials, const DbInfo& info) {
    credentials.catalogdb = info.name;
    credentials.catalog_host = info.host;
    credentials.catalog_port = info.port;
    credentials.catalogdb_string = info.connection_string;
}

}  // namespace

ConnectionParts split_connection_string(std::string_view con_string) {
    bool quoted = false;
    std::optional<size_t> at;
    for (size_t i = 0; i < con_string.size(); ++i) {
        if (con_string[i] == '"') quoted = !quoted;
        if (con_string[i] != '@' || quoted) continue;
        // Oracle's client splits at the last "@", a split at the first would name another
        // database; neither reading is safe, and a password fragment could be taken for one.
        if (at)
            throw Error(
                "A connection string holds more than one \"@\" outside double quotes; write the "
                "password in double quotes");
        at = i;
    }
    // The string itself is not shown: its user part carries the password.
    if (!at) throw Error("A connection string has no \"@\" before its database");
    // A quoted "@" in the tail is no password; Oracle's split at the last "@" would still cut
    // the tail there.
    const std::string_view tail = con_string.substr(*at + 1);
    if (tail.find('@') != std::string_view::npos)
        throw Error("A connection string holds an \"@\" after the one before its database");
    return {std::string(con_string.substr(0, *at)), std::string(tail)};
}

DbInfo get_db_info(const std::string& quennix, const std::string& con_string,
                   const std::string& client, const std::string& vm, const std::string& working_dir,
                   const std::string& job_res_dir, bool catalog, const std::string& source_dbsid) {
    const ConnectionParts parts = split_connection_string(con_string);
    const std::string name = text::split(parts.tail, "/").back();
    if (parts.tail.find('/') != std::string::npos)
        return easy_connect_info(con_string, parts.tail, name);
    const TnsAddress address = get_host_port_tnsping(quennix, name, client, vm, working_dir,
                                                     job_res_dir, catalog, source_dbsid);
    const std::string tail =
        fmt::format("{}:{}/{}", address.host, address.port, address.service_name);
    logger.debug(fmt::format("Using '{}' as easy connect string parameters", tail));
    return {name, address.host, address.port, fmt::format("{}@{}", parts.user, tail)};
}

// Parameter names differ from the fields they fill, which keep the names callers read.
Credentials::Credentials(const std::vector<std::string>& connections,
                         const std::vector<std::string>& instance_names,
                         const std::string& installation, const std::string& agent_type,
                         const std::string& working_folder, const std::string& quennix,
                         const std::string& nexhold_host, const std::string& nexhold_client,
                         const std::string& job_res_dir) {
    if (connections.empty()) throw Error("No catalog connection string was given");
    // Every string is checked before any is resolved, so that a refused one starts no program.
    for (const auto& connection : connections) split_connection_string(connection);
    if (!instance_names.empty())
        source_instances.assign(instance_names.begin() + 1, instance_names.end());
    working_dir = working_folder;
    const std::string vm = installation.empty() ? "Instance001" : installation;
    instance = text::capitalize(vm);
    localhost = sys::host_name();
    agent = text::to_upper(agent_type.empty() ? "J_ORACLE" : agent_type);
    nh_host = nexhold_host;
    nh_client = nexhold_client;
    for (auto source = connections.begin() + 1; source != connections.end(); ++source)
        add_source(*this, get_db_info(quennix, *source, nh_client, vm, working_dir, job_res_dir));
    // The catalog's alias is resolved with the first source's Oracle home.
    if (source_sids.empty()) throw Error("No source database connection string was given");
    set_catalog(*this, get_db_info(quennix, connections.front(), nh_client, vm, working_dir,
                                   job_res_dir, true, source_sids.front()));
}

}  // namespace pelicote
