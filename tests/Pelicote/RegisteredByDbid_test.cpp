// The real binary on a simulated site whose catalog holds two databases of one name: a source is
// known by the DBID its own V$DATABASE reports, never by its name.
#include <gtest/gtest.h>

#include <filesystem>

#include "SimSite.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using namespace pelicote::testing;

namespace {

// A source whose jobs hold a piece the catalog lists as available under the source's DBID and
// one it records as UNAVAILABLE: only the second is aged.
SiteSource source(const std::string& sid, std::int64_t dbid, bool rac) {
    SiteSource s{.sid = sid, .instance_name = rac ? sid + "1" : "inst_" + sid, .dbid = dbid};
    s.rac = rac;
    s.catalog_pieces = {{sid + "_keep", "2024-03-01 10:00:00"},
                        {sid + "_old", "2024-03-01 10:00:00", "U"}};
    s.jobs = {{"811", {sid + "_keep", sid + "_old"}}};
    return s;
}

// Another host's database registered under `name` ahead of the source, whose catalog pieces are
// none of the source's.
SiteRegistration namesake(const std::string& name, std::int64_t dbid) {
    return {
        .dbid = dbid, .name = name, .catalog_pieces = {{name + "_theirs", "2024-03-01 10:00:00"}}};
}

// The source's one report, or what stands in for it.
std::string report_of(const SimSite& site, const std::string& sid) {
    for (const auto& name : files_in(site.report_dir()))
        if (name.starts_with("Pelicote_" + sid + "_"))
            return read_text(site.report_dir() + "/" + name);
    return "no report";
}

}  // namespace

TEST(RegisteredByDbid, SourcesWhoseNameAnotherRegisteredDatabaseSharesReadTheirOwnPieces) {
    SiteDescription description{
        .sources = {source("SALES", 1001, false), source("HRRAC", 2001, true)},
        .other_registrations = {namesake("SALES", 9001), namesake("HRRAC", 9002)}};
    description.rac_instances = {"hrrac1"};  // as the Nexhold lists it, case-folded
    SimSite site(std::move(description));
    const ProcessResult result = site.run({"-f", site.write_argfile(site.report_dir())});

    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(outcome_lines(result.out),
              (std::vector<std::string>{"Successfully completed source SALES",
                                        "Successfully completed source HRRAC",
                                        "Sources: 2 completed, 0 failed", "Script complete"}));
    // Read under the namesake's DBID, the catalog would list neither piece as available: both
    // would be reported for removal by hand.
    EXPECT_EQ(report_of(site, "SALES"), "JobID,PieceList\r\n811,SALES_old\r\n");
    EXPECT_EQ(report_of(site, "HRRAC"), "JobID,PieceList\r\n811,HRRAC_old\r\n");
    const std::string log = read_text(site.log_file());
    EXPECT_TRUE(contains(log, "DEBUG:OraConn:Identified source SALES as id 1001\n")) << log;
    EXPECT_TRUE(contains(log, "DEBUG:OraConn:Identified source HRRAC as id 2001\n")) << log;
}

// The catalog knows the name, under another DBID only: neither kind of source is registered,
// and nothing is listed or reported for it.
TEST(RegisteredByDbid, ADbidTheCatalogLacksIsNotRegisteredWhateverTheName) {
    for (const bool rac : {false, true}) {
        SiteSource unregistered = source("SALES", 1001, rac);
        unregistered.registered = false;
        SiteDescription description{.sources = {unregistered},
                                    .other_registrations = {namesake("SALES", 9001)}};
        description.rac_instances = {"sales1"};
        SimSite site(std::move(description));
        const ProcessResult result = site.run({"-f", site.write_argfile(site.report_dir())});

        EXPECT_EQ(result.status, 3) << rac;
        EXPECT_EQ(
            outcome_lines(result.out),
            (std::vector<std::string>{
                "Could not successfully complete source SALES. Check logs for more "
                "information.",
                reason_line(site, "Source registration with the catalog could not be verified"),
                "Sources: 0 completed, 1 failed", "Script complete"}))
            << rac;
        const std::string log = read_text(site.log_file());
        EXPECT_TRUE(contains(log,
                             "ERROR:__main__:Source SALES is not registered: the recovery catalog "
                             "holds no database with its DBID 1001\n"
                             "ERROR:__main__:Source registration with the catalog could not be "
                             "verified\n"))
            << log;
        EXPECT_FALSE(contains(log, "Gathering Oracle backup pieces")) << rac;
        EXPECT_TRUE(files_in(site.report_dir()).empty()) << rac;
    }
}

// A source instance that has not mounted its database cannot say which database it is.
TEST(RegisteredByDbid, ASourceThatCannotReadItsOwnDbidFails) {
    SiteSource unmounted = source("SALES", 1001, false);
    unmounted.mounted = false;
    SimSite site({.sources = {unmounted, source("HRPRD", 2001, false)}});
    const ProcessResult result = site.run({"-f", site.write_argfile(site.report_dir())});

    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(outcome_lines(result.out),
              (std::vector<std::string>{
                  "Could not successfully complete source SALES. Check logs for more information.",
                  reason_line(site,
                              "ORA-01507: database not mounted (while executing the query on "
                              "V$DATABASE)"),
                  "Successfully completed source HRPRD", "Sources: 1 completed, 1 failed",
                  "Script complete"}));
    const std::string log = read_text(site.log_file());
    EXPECT_TRUE(contains(log,
                         "ERROR:OraConn:Could not identify db id for source SALES\n"
                         "ERROR:OraConn:ORA-01507: database not mounted"))
        << log;
}

// A prune of such sources: RMAN, which knows its target by the DBID of the target's control file,
// deletes the source's own aged piece; none is left unknown to RMAN, and the namesake's pieces
// are never named.
TEST(RegisteredByDbid, APruneOfSourcesWithNamesakesDeletesTheirOwnAgedPieces) {
    SiteDescription description{
        .sources = {source("SALES", 1001, false), source("HRRAC", 2001, true)},
        .other_registrations = {namesake("SALES", 9001), namesake("HRRAC", 9002)}};
    description.rac_instances = {"hrrac1"};
    SimSite site(std::move(description));
    const ProcessResult result = site.run({"-f", site.write_argfile()});

    EXPECT_EQ(result.status, 0) << result.out << result.err;
    for (const std::string sid : {"SALES", "HRRAC"})
        EXPECT_TRUE(contains(result.out, "Source " + sid +
                                             ": RMAN deleted 1 of 1 aged piece in "
                                             "1 job (transcript "))
            << result.out;
    EXPECT_FALSE(contains(result.out, "unknown to RMAN")) << result.out;
    const std::string scripts = read_text(site.rman_scripts());
    EXPECT_TRUE(contains(scripts, "delete noprompt backuppiece \"SALES_old\";")) << scripts;
    EXPECT_TRUE(contains(scripts, "delete noprompt backuppiece \"HRRAC_old\";")) << scripts;
    EXPECT_FALSE(contains(scripts, "_theirs")) << scripts;
    EXPECT_FALSE(contains(scripts, "_keep")) << scripts;
}
