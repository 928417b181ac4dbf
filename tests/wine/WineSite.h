#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "FakeNexhold.h"
#include "SimSite.h"
#include "TestSupport.h"

namespace pelicote::testing {

// The Windows form of a Linux path, on wine's drive Z: ("/tmp/x" is "Z:\\tmp\\x").
std::string windows_path(const std::string& linux_path);

// A whole simulated site for the Windows program, laid out for wine from Linux: the
// installation's keys in the wine prefix's registry ($WINEPREFIX), its folders, the agent tool
// Quennix.exe, an Oracle home whose bin folder holds oci.dll (the stand-in client), tnsping.exe
// and rman.exe, the stand-in's database files, and the fake Nexhold (a Linux program) on
// 127.0.0.1. The Windows programs come from the Windows build in `windows_build` (its site/
// folder and pelicote.exe). Removed (registry keys deleted, server stopped, folders deleted)
// when the object goes. Paths are Linux paths unless named otherwise.
class WineSite {
  public:
    WineSite(SiteDescription description, const std::string& windows_build,
             const std::string& root = {});
    ~WineSite();
    WineSite(const WineSite&) = delete;
    WineSite& operator=(const WineSite&) = delete;

    // Writes an arguments file for the whole site (with Windows paths) and returns its Windows
    // path. `output_directory` (a Linux path) empty means prune mode.
    std::string write_argfile(const std::string& output_directory = {}) const;

    // Runs pelicote.exe under wine with `args` (after the program name).
    ProcessResult run(const std::vector<std::string>& args) const;

    const std::string& root() const { return root_; }
    const std::string& instance() const { return instance_; }
    std::string log_file() const;
    std::string temp_dir() const;
    std::string job_results_dir() const;
    std::string report_dir() const;
    std::string rman_scripts() const;  // every script rman ran, one after another
    std::string rman_record() const;   // what rman received
    std::vector<nlohmann::json> nexhold_requests() const;

  private:
    void lay_out_folders();
    void lay_out_programs();
    void write_registry(const std::string& nexhold_address) const;
    void install(const std::string& program, const std::string& dir, const std::string& name,
                 const nlohmann::json& config) const;

    SiteDescription site_;
    std::string windows_build_;
    std::string root_;
    bool own_root_ = false;
    std::string records_;
    std::string instance_;
    std::string oracle_home_;
    std::unique_ptr<FakeNexhold> nexhold_;
};

}  // namespace pelicote::testing
