#pragma once

#include <string>
#include <tuple>
#include <vector>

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

DbInfo get_db_info(const std::string& quennix, const std::string& con_string,
                   const std::string& client, const std::string& vm,
                   const std::string& working_dir, const std::string& job_res_dir,
                   bool catalog = false, const std::string& source_dbsid = {});

TnsAddress get_host_port_tnsping(const std::string& quennix, const std::string& db_sid,
                                 const std::string& client, const std::string& vm,
                                 const std::string& working_dir, const std::string& job_res_dir,
                                 bool catalog = false, const std::string& source_dbsid = {});

// The Oracle home of the database named `instance`, as the agent tool reports it.
std::string get_ora_env(const std::string& quennix, const std::string& instance,
                        const std::string& client_name, const std::string& vm,
                        const std::string& working_dir, const std::string& job_res_dir);

}  // namespace pelicote
