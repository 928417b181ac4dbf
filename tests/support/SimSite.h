#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "FakeNexhold.h"
#include "TestSupport.h"

namespace pelicote::testing {

// A backup piece that the recovery catalog records for a source.
struct SitePiece {
    std::string handle{};
    std::string start_time{};  // 'YYYY-MM-DD HH:MM:SS'
    std::string status = "A";
};

// A Nexhold job and the piece handles it holds.
struct SiteJob {
    std::string id{};
    std::vector<std::string> handles{};
};

// One source database of the site and what each outside program answers about it.
struct SiteSource {
    std::string sid{};                // the database's name: service name and catalog NAME
    std::string instance_name{};      // the option name under [Sources]
    std::int64_t dbid = 1000;         // in its V$DATABASE, and in the catalog when registered
    std::string password = "src-pw";  // of the user "sys" (SYSDBA)
    bool rac = false;                 // cluster_database TRUE
    bool registered = true;           // its dbid is in the catalog's RC_DATABASE
    bool mounted = true;              // false: its V$DATABASE fails (ORA-01507)
    bool reachable = true;            // its database exists for the client library
    bool alias = false;               // written as a TNS alias that tnsping resolves
    std::vector<SitePiece> catalog_pieces{};
    // The source's control file (V$BACKUP_PIECE); start_time is not used there.
    std::vector<SitePiece> control_file_pieces{};
    bool control_file_readable = true;  // false: reading V$BACKUP_PIECE fails
    // What the agent tool's listing reports: "INFO", "NO_JOBS" (no backup jobs found),
    // "NO_INSTANCES" (no instances or backup sets found, and no listing file written), "FAIL"
    // (the tool prints none of the expected texts) or "CRASH" (it prints its INFO lines,
    // writes the first half of the listing file and exits with status 139).
    std::string listing = "INFO";
    std::optional<std::string> listing_dbid{};  // default: the decimal dbid
    std::vector<SiteJob> jobs{};
};

// A database that the recovery catalog holds besides the run's sources (another host's, say),
// with the pieces the catalog records for it.
struct SiteRegistration {
    std::int64_t dbid = 0;
    std::string name{};
    std::vector<SitePiece> catalog_pieces{};
};

struct SiteDescription {
    std::vector<SiteSource> sources{};
    // Registered in the catalog ahead of the sources, so that a lookup by name that takes the
    // first row finds one of these where it shares a source's name.
    std::vector<SiteRegistration> other_registrations{};
    std::string catalog_sid = "RCAT";
    std::string catalog_user = "rman";
    std::string catalog_password = "cat-pw";
    std::string token = "nexhold-token-0001";
    bool delete_permission = true;
    int pruning_value = 0;
    std::vector<std::string> rac_instances{};  // instanceOracleSID values the Nexhold lists
    // The RMAN simulator's settings (tests/fakes/fake_rman.cpp): handles whose deletion the
    // media manager refuses, and what a command naming a piece unknown to the repository does
    // ("fails_command" or "skipped").
    std::vector<std::string> media_refuses{};
    std::string unknown_handle = "fails_command";
    int rman_piece_delay_ms = 0;  // how long RMAN spends on each piece it deletes
    // More of the RMAN simulator's settings, as its config names them: "confirmation"
    // ("silent", "asks" or "always"), "connect_errors" ({"target"|"catalog": "ORA-..."}) and
    // "end_after" ({"deletions": N, "how": "killed"|"exit0"|"exit1"|"cut"}).
    std::string rman_confirmation = "silent";
    nlohmann::json rman_connect_errors = nlohmann::json::object();
    nlohmann::json rman_end_after = nlohmann::json::object();
    int listing_linger_ms = 0;  // how long the agent tool's listing takes
    // The agent tool's listing waits, once started, until release_listing() (listing_held()
    // tells when it has begun to wait).
    bool hold_listing = false;
    // The properties name this address ("host:port") instead of the fake Nexhold's.
    std::string nexhold_address{};
    std::string login_name = "oracle";
    // Connection strings write every password in double quotes: user/"password"@tail.
    bool quote_passwords = false;
    // The client library is an Instant Client folder on LD_LIBRARY_PATH that holds it only as
    // libclntsh.so.19.1; the Oracle home has no lib/libclntsh.so.
    bool instant_client = false;
    std::vector<std::string> environment{};  // more "NAME=value" entries for the run (NLS_LANG)
    // Answers by the fake Nexhold's keys ("user", "client", ...) that replace the site's own.
    nlohmann::json nexhold_bodies = nlohmann::json::object();
    // The properties name a port where nothing listens.
    bool nexhold_down = false;
    // What the token file holds; by default the token the Nexhold expects.
    std::optional<std::string> token_in_file{};
};

// A whole simulated site on this machine: the status command, the properties file, the agent
// tool, tnsping and rman in an Oracle home, the stand-in client library with the catalog and
// source databases, and a Nexhold REST server on 127.0.0.1. Removed (server stopped, the
// properties folder deleted) when the object goes.
class SimSite {
  public:
    explicit SimSite(SiteDescription description, const std::string& root = {});
    ~SimSite();
    SimSite(const SimSite&) = delete;
    SimSite& operator=(const SimSite&) = delete;

    // Writes an arguments file for the whole site and returns its path. `output_directory`
    // empty means prune mode.
    std::string write_argfile(const std::string& output_directory = {},
                              const std::string& fromdate = "01/01/2020 00:00:00",
                              const std::string& todate = "12/31/2030 23:59:59") const;

    // The answers to the prompts of prompt mode, for the whole site (without menu answers).
    std::string prompt_answers() const;

    // Runs the real pelicote binary on this site with `args` (after the program name).
    ProcessResult run(const std::vector<std::string>& args, const std::string& input = {},
                      const std::vector<std::string>& extra_env = {}) const;

    // Starts the binary as run() does, without waiting for it.
    BackgroundProgram start(const std::vector<std::string>& args) const;

    // The environment under which the binary runs ("NAME=value").
    std::vector<std::string> environment() const;

    const std::string& root() const { return root_; }
    const std::string& instance() const { return instance_; }
    std::string log_file() const;
    std::string temp_dir() const;
    std::string job_results_dir() const;  // the installation's job-results directory
    std::string report_dir() const;       // an empty folder for reports
    std::string token_file() const;
    std::vector<nlohmann::json> nexhold_requests() const;  // what the Nexhold received
    std::string rman_record() const;   // what rman received (kept outside root())
    std::string rman_scripts() const;  // every script rman ran, one after another
    std::string oracle_trace() const;  // the client library's call trace
    std::string database_file(const std::string& name) const;  // NAME.db of the stand-in library
    // The pieces the simulated media manager removed, a JSON string a line.
    std::string media_removed() const;
    // With hold_listing: whether the agent tool's listing has begun to wait, and its release.
    bool listing_held() const;
    void release_listing() const;
    // Every file below root(), for scanning.
    std::vector<std::string> files() const;
    // The connection string of a source or of the catalog as the arguments file gives it.
    std::string source_connection(const SiteSource& source) const;
    std::string catalog_connection() const;

    // Leaves the site in place when the object goes, for trying the program by hand: its
    // Nexhold is started again as a server that outlives this process (ending by itself after
    // `nexhold_lifetime_s`). Returns what take_down() needs, as JSON to keep in a file.
    nlohmann::json keep(int nexhold_lifetime_s);
    // Takes away a site that keep() left: stops its Nexhold, removes its /etc entry and its
    // folders.
    static void take_down(const nlohmann::json& kept);

  private:
    std::string instant_client_dir() const;
    void lay_out_installation();
    void lay_out_oracle();
    void lay_out_databases();
    void lay_out_agent_tool();
    nlohmann::json nexhold_config() const;
    void write_properties(const std::string& nexhold_address);

    SiteDescription site_;
    std::string root_{};
    bool own_root_ = false;
    std::string records_{};  // outside root_: records that may legitimately hold secrets
    std::string instance_{};
    std::string oracle_home_{};
    std::unique_ptr<FakeNexhold> nexhold_;
    bool kept_ = false;
};

// The parts of a site that do not depend on where it is laid out, shared by SimSite and by the
// site of the Windows program under wine.

// A fresh folder /tmp/<name>-XXXXXX.
std::string make_site_root(const std::string& name);
// An installation instance name unique on this machine: "Instance<kind><pid>n<serial>".
std::string unique_site_instance(const std::string& kind);

// The database files of the stand-in client library, in `dir`.
void write_site_databases(const SiteDescription& site, const std::string& dir);
// The configurations of the fakes (see tests/fakes/): the agent tool, whose listing of
// databases names `oracle_home`; tnsping; rman, recording in `record`, copying each script it
// runs to `scripts` and keeping its repository in the database files of `databases`; the
// Nexhold.
// The agent tool and rman share `media_removed`, the record of what the media manager removed,
// so that a listing after a prune shows only what the Nexhold still holds.
nlohmann::json agent_tool_config(const SiteDescription& site, const std::string& oracle_home,
                                 const std::string& media_removed = {});
nlohmann::json tnsping_config(const SiteDescription& site);
nlohmann::json rman_config(const SiteDescription& site, const std::string& record,
                           const std::string& scripts, const std::string& databases,
                           const std::string& media_removed = {});
nlohmann::json site_nexhold_config(const SiteDescription& site);
// Connection strings as the arguments file gives them.
std::string site_source_connection(const SiteDescription& site, const SiteSource& source);
std::string site_catalog_connection(const SiteDescription& site);

struct ArgfileOptions {
    std::string instance;
    std::string token_file;
    std::string output_directory;  // empty: prune mode
    std::string fromdate = "01/01/2020 00:00:00";
    std::string todate = "12/31/2030 23:59:59";
};
// An arguments file for the whole site.
std::string argfile_text(const SiteDescription& site, const ArgfileOptions& options);

// A run's console lines without the lines that count each source's pieces ("Source X: ...").
std::vector<std::string> outcome_lines(const std::string& out);

// The console line under a failed source's line: "Reason: <reason> (log: <the site's log>)".
std::string reason_line(const SimSite& site, const std::string& reason);

}  // namespace pelicote::testing
