#include "WineSite.h"

#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;
using nlohmann::json;

namespace pelicote::testing {

namespace {

std::string installation_key(const std::string& instance) {
    return "HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravelin Systems\\Stellith\\" + instance;
}

// A text value of a .reg file: backslashes and double quotes escaped.
std::string reg_text(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// Debian's wine, which picks the 64-bit loader for a 64-bit program.
const char* const WINE = "/usr/bin/wine";

ProcessResult wine(const std::vector<std::string>& args) {
    std::vector<std::string> argv{WINE};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv);
}

}  // namespace

std::string windows_path(const std::string& linux_path) {
    std::string path = "Z:" + linux_path;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

WineSite::WineSite(SiteDescription description, const std::string& windows_build,
                   const std::string& root)
    : site_(std::move(description)),
      windows_build_(windows_build),
      root_(root.empty() ? make_site_root("pelicote-wine-site") : root),
      own_root_(root.empty()),
      records_(root_ + "-sim"),
      // The wine prefix is shared by every test of the suite.
      instance_(unique_site_instance("wine")),
      oracle_home_(root_ + "/oracle/product/19.0.0/dbhome_1") {
    fs::create_directories(root_);
    fs::create_directories(records_);
    lay_out_folders();
    lay_out_programs();
    write_site_databases(site_, records_ + "/oradata");
    nexhold_ = std::make_unique<FakeNexhold>(site_nexhold_config(site_));
    write_registry(nexhold_->address());
}

WineSite::~WineSite() {
    nexhold_.reset();
    wine({"reg", "delete", installation_key(instance_), "/f"});
    std::error_code ignored;
    if (own_root_) fs::remove_all(root_, ignored);
    fs::remove_all(records_, ignored);
}

void WineSite::lay_out_folders() {
    for (const char* dir : {"Home", "Log", "Temp", "JobResults", "reports"})
        fs::create_directories(root_ + "/" + dir);
    fs::create_directories(oracle_home_ + "/bin");
    write_text(root_ + "/token.txt", site_.token_in_file.value_or(site_.token) + "\r\n");
}

// The fake's configuration beside it, as <name>.json.
void WineSite::install(const std::string& program, const std::string& dir, const std::string& name,
                       const json& config) const {
    fs::copy_file(windows_build_ + "/site/" + program + ".exe", dir + "/" + name + ".exe",
                  fs::copy_options::overwrite_existing);
    write_text(dir + "/" + name + ".json", config.dump(2));
}

void WineSite::lay_out_programs() {
    const std::string bin = oracle_home_ + "/bin";
    fs::copy_file(windows_build_ + "/site/oci.dll", bin + "/oci.dll");
    install("fake_quennix", root_ + "/Home", "Quennix",
            agent_tool_config(site_, windows_path(oracle_home_),
                              windows_path(records_ + "/media-removed.jsonl")));
    install("fake_tnsping", bin, "tnsping", tnsping_config(site_));
    install("fake_rman", bin, "rman",
            rman_config(site_, windows_path(rman_record()), windows_path(rman_scripts()),
                        windows_path(records_ + "/oradata"),
                        windows_path(records_ + "/media-removed.jsonl")));
}

void WineSite::write_registry(const std::string& nexhold_address) const {
    const std::string key = installation_key(instance_);
    auto value = [](const std::string& name, const std::string& text) {
        return reg_text(name) + "=" + reg_text(text) + "\r\n";
    };
    std::string reg = "REGEDIT4\r\n\r\n[" + key + "\\Base]\r\n";
    reg += value("dBASEHOME", windows_path(root_ + "/Home"));
    reg += value("dSTELLITHHOME", windows_path(root_ + "/Home"));
    reg += value("dSTELLITHTEMPDIR", windows_path(temp_dir()));
    reg += "\r\n[" + key + "\\EventManager]\r\n" + value("dEVLOGDIR", windows_path(root_ + "/Log"));
    reg += "\r\n[" + key + "\\Nexhold]\r\n";
    reg += value("sNHHOSTNAME", site_.nexhold_down ? "127.0.0.1:1" : nexhold_address);
    reg += value("sNHCLIENTNAME", "dbhost01_client");
    reg += "\r\n[" + key + "\\Machines\\dbhost01]\r\n";
    reg += value("dJOBRESULTSDIR", windows_path(job_results_dir()));
    write_text(records_ + "/site.reg", reg);
    const ProcessResult imported = wine({"reg", "import", windows_path(records_ + "/site.reg")});
    if (imported.status != 0)
        throw std::runtime_error("reg import failed: " + imported.out + imported.err);
}

std::string WineSite::write_argfile(const std::string& output_directory) const {
    // The file names passwords: it lives with the records, as a DBA would keep it private.
    const std::string path = records_ + "/pelicote.ini";
    write_text(
        path,
        argfile_text(site_, {.instance = instance_,
                             .token_file = windows_path(root_ + "/token.txt"),
                             .output_directory =
                                 output_directory.empty() ? "" : windows_path(output_directory)}));
    return windows_path(path);
}

ProcessResult WineSite::run(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{WINE, windows_build_ + "/pelicote.exe"};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::vector<std::string> env{
        "ORACLE_HOME=" + windows_path(oracle_home_),
        "PELICOTE_SIM_ORACLE_DIR=" + windows_path(records_ + "/oradata"),
        "PELICOTE_SIM_ORACLE_TRACE=" + windows_path(records_ + "/oracle-trace.txt"),
        "WINEDEBUG=-all"};
    return run_program(argv, {}, env, root_);
}

std::string WineSite::log_file() const {
    return root_ + "/Log/Pelicote.log";
}
std::string WineSite::temp_dir() const {
    return root_ + "/Temp";
}
std::string WineSite::job_results_dir() const {
    return root_ + "/JobResults";
}
std::string WineSite::report_dir() const {
    return root_ + "/reports";
}
std::string WineSite::rman_scripts() const {
    return records_ + "/rman-scripts.txt";
}
std::string WineSite::rman_record() const {
    return records_ + "/rman-record.jsonl";
}
std::vector<json> WineSite::nexhold_requests() const {
    return nexhold_->requests();
}

}  // namespace pelicote::testing
