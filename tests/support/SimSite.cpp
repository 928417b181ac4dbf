#include "SimSite.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "FakeNexhold.h"
#include "FakeTools.h"
#include "SimOracle.h"
#include "util/Csv.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace pelicote::testing {

std::string make_site_root(const std::string& name) {
    std::string pattern = "/tmp/" + name + "-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

std::string unique_site_instance(const std::string& kind) {
    static int counter = 0;
    return "Instance" + kind + std::to_string(::getpid()) + "n" + std::to_string(++counter);
}

namespace {

// The listing file the agent tool writes: two leading rows, the database row, the job rows.
std::string listing_file(const SiteSource& source) {
    std::string text = "Dravelin job listing\r\nDBID,DBNAME,JOBID,PIECES\r\n";
    text += source.listing_dbid.value_or(std::to_string(source.dbid)) + "," + source.sid + "\r\n";
    for (const auto& job : source.jobs) {
        std::vector<std::string_view> row{job.id};
        row.insert(row.end(), job.handles.begin(), job.handles.end());
        csv::append_row(text, row);
    }
    return text;
}

std::string registry_dir(const std::string& instance) {
    return "/etc/DravelinRegistry/Stellith/" + instance;
}

json listing_case(const SiteSource& source) {
    if (source.listing == "NO_JOBS")
        return {{"output", "ERROR==> No backup jobs found for the criteria\n"}};
    if (source.listing == "NO_INSTANCES")
        return {{"output", "ERROR==> No Oracle/RAC instances/Backupsets found\n"}};
    if (source.listing == "FAIL") return {{"output", "Segmentation fault\n"}, {"exit", 139}};
    json ran = {{"output", "INFO Connecting to Nexhold\nINFO Listing backup pieces\n"},
                {"file", listing_file(source)}};
    if (source.listing == "CRASH") {
        // Half the listing written, then the tool dies.
        const std::string whole = ran["file"];
        ran["file"] = whole.substr(0, whole.size() / 2);
        ran["exit"] = 139;
    }
    return ran;
}

}  // namespace

SimSite::SimSite(SiteDescription description, const std::string& root)
    : site_(std::move(description)),
      root_(root.empty() ? make_site_root("pelicote-site") : root),
      own_root_(root.empty()),
      // Properties live under /etc, shared by every test process.
      instance_(unique_site_instance("sim")) {
    fs::create_directories(root_);
    records_ = root_ + "-sim";
    fs::create_directories(records_);
    lay_out_installation();
    lay_out_oracle();
    lay_out_databases();
    lay_out_agent_tool();
    nexhold_ = std::make_unique<FakeNexhold>(nexhold_config());
    write_properties(nexhold_->address());
}

SimSite::~SimSite() {
    if (kept_) return;
    nexhold_.reset();
    std::error_code ignored;
    fs::remove_all(registry_dir(instance_), ignored);
    if (own_root_) {
        fs::remove_all(root_, ignored);
        fs::remove_all(records_, ignored);
    }
}

void SimSite::lay_out_installation() {
    for (const char* dir : {"bin", "install/Base", "install/Log_Files", "install/Core/Fieldlet",
                            "install/Temp", "install/JobResults", "reports"})
        fs::create_directories(root_ + "/" + dir);
    std::string status = "Dravelin status for " + instance_ + "\n";
    status += "Home Directory = " + root_ + "/install/Base\n";
    status += "Log Directory = " + root_ + "/install/Log_Files\n";
    status += "Core Directory = " + root_ + "/install/Core\n";
    status += "Temp Directory = " + root_ + "/install/Temp\n";
    status += "Job Results Directory = " + root_ + "/install/JobResults\n";
    install_fake(root_ + "/bin", "dravelin", "fake_dravelin", {{"output", status}, {"exit", 0}},
                 records_);
    write_text(token_file(), site_.token_in_file.value_or(site_.token) + "\n");
}

void SimSite::lay_out_oracle() {
    oracle_home_ = root_ + "/oracle/product/19.0.0/dbhome_1";
    fs::create_directories(oracle_home_ + "/bin");
    fs::create_directories(oracle_home_ + "/lib");
    if (site_.instant_client) {
        fs::create_directories(instant_client_dir());
        fs::create_symlink(sim_library_path(), instant_client_dir() + "/libclntsh.so.19.1");
    } else {
        fs::create_symlink(sim_library_path(), oracle_home_ + "/lib/libclntsh.so");
    }
    install_fake(oracle_home_ + "/bin", "tnsping", "fake_tnsping", tnsping_config(site_), records_);
    install_fake(
        oracle_home_ + "/bin", "rman", "fake_rman",
        rman_config(site_, rman_record(), rman_scripts(), records_ + "/oradata", media_removed()),
        records_);
}

void SimSite::lay_out_databases() {
    write_site_databases(site_, records_ + "/oradata");
}

json tnsping_config(const SiteDescription& site) {
    json aliases = json::object();
    for (const auto& source : site.sources)
        aliases[source.sid] =
            "(DESCRIPTION = (ADDRESS = (PROTOCOL = TCP)(HOST = dbhost01)"
            "(PORT = 1521)) (CONNECT_DATA = (SERVER = DEDICATED) "
            "(SERVICE_NAME = " +
            source.sid + ")))";
    return {{"aliases", aliases}};
}

json rman_config(const SiteDescription& site, const std::string& record, const std::string& scripts,
                 const std::string& databases, const std::string& media_removed) {
    json dbids = json::object();
    for (const auto& source : site.sources) dbids[source.sid] = source.dbid;
    return {{"record", record},
            {"script_copy", scripts},
            {"databases", databases},
            {"dbids", dbids},
            {"media_refuses", site.media_refuses},
            {"unknown_handle", site.unknown_handle},
            {"piece_delay_ms", site.rman_piece_delay_ms},
            {"media_removed", media_removed},
            {"confirmation", site.rman_confirmation},
            {"connect_errors", site.rman_connect_errors},
            {"end_after", site.rman_end_after}};
}

void write_site_databases(const SiteDescription& site, const std::string& dir) {
    fs::create_directories(dir);
    std::string catalog = dir + "/" + site.catalog_sid + ".db";
    create_sim_database(catalog);
    add_user(catalog, site.catalog_user, site.catalog_password, false);
    for (const auto& other : site.other_registrations) {
        add_database(catalog, other.dbid, other.name);
        add_backup_pieces(catalog, other.dbid, other.catalog_pieces);
    }
    for (const auto& source : site.sources) {
        if (source.registered) add_database(catalog, source.dbid, source.sid);
        add_backup_pieces(catalog, source.dbid, source.catalog_pieces);
        if (!source.reachable) continue;
        std::string db = dir + "/" + source.sid + ".db";
        create_sim_database(db);
        add_user(db, "sys", source.password, true);
        if (source.mounted) set_database_identity(db, source.dbid, source.sid);
        set_parameter(db, "cluster_database", source.rac ? "TRUE" : "FALSE");
        std::vector<std::pair<std::string, std::string>> control_file;
        for (const auto& piece : source.control_file_pieces)
            control_file.emplace_back(piece.handle, piece.status);
        add_control_file_pieces(db, control_file);
        if (!source.control_file_readable) drop_control_file_view(db);
    }
}

// Here the stand-in copies each listing from a file of its own rather than from its config,
// so that a large site's config stays small; a test may also hold the listing until released.
void SimSite::lay_out_agent_tool() {
    json config = agent_tool_config(site_, oracle_home_, media_removed());
    for (auto& [sid, ran] : config["getJobsBkpPieces"]["by_sid"].items()) {
        if (site_.hold_listing)
            ran["hold"] = {{"held", records_ + "/listing.held"},
                           {"release", records_ + "/listing.release"}};
        if (!ran.contains("file") || ran.contains("exit")) continue;
        const std::string listing_path = records_ + "/listing-" + sid + ".csv";
        write_text(listing_path, ran["file"].get<std::string>());
        ran.erase("file");
        ran["file_from"] = listing_path;
    }
    install_fake(root_ + "/install/Core/Fieldlet", "Quennix", "fake_quennix", config, records_);
}

json agent_tool_config(const SiteDescription& site, const std::string& oracle_home,
                       const std::string& media_removed) {
    std::string homes;
    for (const auto& source : site.sources) homes += source.sid + "|" + oracle_home + "|N\n";
    json by_sid = json::object();
    for (const auto& source : site.sources) {
        by_sid[source.sid] = listing_case(source);
        by_sid[source.sid]["linger_ms"] = site.listing_linger_ms;
        if (!media_removed.empty()) by_sid[source.sid]["media_removed"] = media_removed;
    }
    return {{"findOracleDBs", {{"output", "INFO Found databases\n"}, {"file", homes}}},
            {"getJobsBkpPieces", {{"by_sid", by_sid}}}};
}

json SimSite::nexhold_config() const {
    return site_nexhold_config(site_);
}

json site_nexhold_config(const SiteDescription& site) {
    std::string rac_xml = "<App_GetAssociatedDBInstanceListResp>";
    for (const auto& name : site.rac_instances)
        rac_xml += "<racDBInstance instanceOracleSID=\"" + name + "\"/>";
    rac_xml += "</App_GetAssociatedDBInstanceListResp>";
    std::string permissions = site.delete_permission
                                  ? R"({"permissions":[{"permissionId":12},{"permissionId":34}]})"
                                  : R"({"permissions":[{"permissionId":12}]})";
    std::string pruning =
        R"({"paramRespList":[{"value":)" + std::to_string(site.pruning_value) + "}]}";
    json bodies = {{"permissions", permissions}, {"pruning", pruning}, {"rac", rac_xml}};
    bodies.update(site.nexhold_bodies);
    return {{"token", site.token}, {"bodies", bodies}};
}

void SimSite::write_properties(const std::string& nexhold_address) {
    std::string dir = registry_dir(instance_) + "/Nexhold";
    fs::create_directories(dir);
    std::string address = site_.nexhold_down ? "127.0.0.1:1" : nexhold_address;
    if (!site_.nexhold_address.empty()) address = site_.nexhold_address;
    write_text(dir + "/.properties", "NHHOSTNAME " + address + "\nNHCLIENTNAME dbhost01_client\n");
}

namespace {

std::string password_as_written(const SiteDescription& site, const std::string& password) {
    return site.quote_passwords ? "\"" + password + "\"" : password;
}

}  // namespace

std::string site_source_connection(const SiteDescription& site, const SiteSource& source) {
    std::string tail = source.alias ? source.sid : "dbhost01:1521/" + source.sid;
    return "sys/" + password_as_written(site, source.password) + "@" + tail;
}

std::string site_catalog_connection(const SiteDescription& site) {
    return site.catalog_user + "/" + password_as_written(site, site.catalog_password) +
           "@dbhost01:1521/" + site.catalog_sid;
}

json SimSite::keep(int nexhold_lifetime_s) {
    nexhold_.reset();
    DetachedNexhold server =
        start_detached_nexhold(nexhold_config(), records_ + "/nexhold", nexhold_lifetime_s);
    write_properties("127.0.0.1:" + std::to_string(server.port));
    kept_ = true;
    return {{"instance", instance_},
            {"root", root_},
            {"records", records_},
            {"nexhold", {{"pid", server.pid}, {"config_path", server.config_path}}}};
}

void SimSite::take_down(const json& kept) {
    const auto instance = kept.at("instance").get<std::string>();
    // The name becomes part of a path under /etc that is removed whole.
    if (instance.rfind("Instance", 0) != 0 || instance.find('/') != std::string::npos)
        throw std::runtime_error("not a simulated site's instance: " + instance);
    const json& nexhold = kept.at("nexhold");
    stop_detached_nexhold({.pid = nexhold.at("pid").get<pid_t>(),
                           .config_path = nexhold.at("config_path").get<std::string>()});
    fs::remove_all(registry_dir(instance));
    fs::remove_all(kept.at("root").get<std::string>());
    fs::remove_all(kept.at("records").get<std::string>());
}

std::string SimSite::source_connection(const SiteSource& source) const {
    return site_source_connection(site_, source);
}

std::string SimSite::catalog_connection() const {
    return site_catalog_connection(site_);
}

std::string SimSite::instant_client_dir() const {
    return root_ + "/oracle/instantclient_19_21";
}

std::string SimSite::write_argfile(const std::string& output_directory, const std::string& fromdate,
                                   const std::string& todate) const {
    // The file names passwords: it lives with the records, as a DBA would keep it private.
    std::string path = records_ + "/pelicote.ini";
    write_text(path,
               argfile_text(site_, {instance_, token_file(), output_directory, fromdate, todate}));
    return path;
}

std::string argfile_text(const SiteDescription& site, const ArgfileOptions& options) {
    std::string text = "[Options]\n";
    text += "authtoken = " + options.token_file + "\n";
    text += "agent = J_ORACLE\n";
    text += "instance = " + options.instance + "\n";
    text += options.output_directory.empty()
                ? "prune = true\n"
                : "prune = false\noutputdirectory = " + options.output_directory + "\n";
    text += "fromdate = " + options.fromdate + "\ntodate = " + options.todate + "\n";
    text += "catalog = " + site_catalog_connection(site) + "\n\n[Sources]\n";
    for (const auto& source : site.sources)
        text += source.instance_name + " = " + site_source_connection(site, source) + "\n";
    return text;
}

std::string SimSite::prompt_answers() const {
    std::string text = token_file() + "\nJ_ORACLE\n" + instance_ + "\n";
    text += "01/01/2020 00:00:00\n12/31/2030 23:59:59\n" + catalog_connection() + "\n";
    text += std::to_string(site_.sources.size()) + "\n";
    for (const auto& source : site_.sources)
        text += source.instance_name + "\n" + source_connection(source) + "\n";
    return text;
}

std::vector<std::string> SimSite::environment() const {
    const char* path = std::getenv("PATH");
    std::vector<std::string> env{
        "PATH=" + root_ + "/bin:" + (path ? path : "/usr/bin:/bin"), "ORACLE_HOME=" + oracle_home_,
        "PELICOTE_SIM_ORACLE_DIR=" + records_ + "/oradata",
        "PELICOTE_SIM_ORACLE_TRACE=" + oracle_trace(), "LOGNAME=" + site_.login_name};
    if (site_.instant_client) env.push_back("LD_LIBRARY_PATH=" + instant_client_dir());
    env.insert(env.end(), site_.environment.begin(), site_.environment.end());
    return env;
}

ProcessResult SimSite::run(const std::vector<std::string>& args, const std::string& input,
                           const std::vector<std::string>& extra_env) const {
    std::vector<std::string> argv = {pelicote_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    // An extra entry replaces the site's entry of its name.
    std::vector<std::string> env = environment();
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    return run_program(argv, input, env, root_);
}

BackgroundProgram SimSite::start(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {pelicote_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return BackgroundProgram(argv, environment(), root_);
}

std::string SimSite::log_file() const {
    return root_ + "/install/Log_Files/Pelicote.log";
}
std::string SimSite::temp_dir() const {
    return root_ + "/install/Temp";
}
std::string SimSite::job_results_dir() const {
    return root_ + "/install/JobResults";
}
std::string SimSite::report_dir() const {
    return root_ + "/reports";
}
std::string SimSite::token_file() const {
    return root_ + "/token.txt";
}
std::vector<json> SimSite::nexhold_requests() const {
    return nexhold_->requests();
}
std::string SimSite::rman_record() const {
    return records_ + "/rman-record.jsonl";
}
std::string SimSite::rman_scripts() const {
    return records_ + "/rman-scripts.txt";
}
std::string SimSite::media_removed() const {
    return records_ + "/media-removed.jsonl";
}
std::string SimSite::database_file(const std::string& name) const {
    return records_ + "/oradata/" + name + ".db";
}
std::string SimSite::oracle_trace() const {
    return records_ + "/oracle-trace.txt";
}

bool SimSite::listing_held() const {
    return fs::exists(records_ + "/listing.held");
}
void SimSite::release_listing() const {
    write_text(records_ + "/listing.release", "");
}

std::vector<std::string> outcome_lines(const std::string& out) {
    std::vector<std::string> kept;
    for (const auto& line : lines_of(out))
        if (!(line.starts_with("Source ") && contains(line, ": "))) kept.push_back(line);
    return kept;
}

std::vector<std::string> SimSite::files() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root_))
        if (entry.is_regular_file()) out.push_back(entry.path().string());
    return out;
}

std::string reason_line(const SimSite& site, const std::string& reason) {
    return "Reason: " + reason + " (log: " + site.log_file() + ")";
}

}  // namespace pelicote::testing
