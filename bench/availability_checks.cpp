// What the check against RMAN's available pieces adds to a whole run, on the benchmarks' site at
// 1,000,000 handles: the catalog's pieces of other dates, the source's control file, and the
// set that withholds candidates, each timed in this process through the program's own code,
// beside the whole run of the real binary in report mode on the same site.
//
//   bench_availability_checks <control-file> <runs>
//
// <control-file> is "none" or "all", as for bench_whole_run. Prints medians.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BigSite.h"
#include "OraConn/OracleConnection.h"
#include "Pelicote/Ageing.h"
#include "Pelicote/pieces/PieceListing.h"
#include "TestSupport.h"
#include "util/Csv.h"

namespace fs = std::filesystem;
using namespace pelicote;
using namespace pelicote::testing;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

template <class F>
double timed(F&& work) {
    auto start = Clock::now();
    work();
    return seconds_since(start);
}

// The site's environment (client library, database folder) in this process, without tracing.
void adopt_environment(const SimSite& site) {
    for (const std::string& entry : site.environment()) {
        const auto equals = entry.find('=');
        const std::string name = entry.substr(0, equals);
        if (name != "PELICOTE_SIM_ORACLE_TRACE")
            ::setenv(name.c_str(), entry.substr(equals + 1).c_str(), 1);
    }
}

// The listing the agent tool would write; returns its path.
std::string listing_of(const SiteSource& source, const std::string& dir) {
    std::string text = "listing\r\nDBID,DBNAME\r\n4242,BIGDB\r\n";
    for (const auto& job : source.jobs) {
        std::vector<std::string_view> row{job.id};
        row.insert(row.end(), job.handles.begin(), job.handles.end());
        csv::append_row(text, row);
    }
    write_text(dir + "/listing.csv", text);
    return dir + "/listing.csv";
}

struct Figures {
    std::vector<double> whole_run, range, outside, control_file, withholding;
};

void measure_once(const SimSite& site, const SiteSource& source, const std::string& listing,
                  Figures& f) {
    const DateTime from{2020, 1, 1, 0, 0, 0}, to{2030, 12, 31, 23, 59, 59};
    OracleConnection catalog(site.catalog_connection(), "RCAT");
    OracleConnection database(site.source_connection(source), source.sid);
    const std::int64_t db_id = database.get_db_id();
    TextList in_range, other_dates, control_file;
    f.range.push_back(timed([&] { in_range = catalog.get_backup_pieces(from, to, db_id); }));
    f.outside.push_back(
        timed([&] { other_dates = catalog.get_backup_pieces_outside(from, to, db_id); }));
    f.control_file.push_back(timed([&] { control_file = database.get_control_file_pieces(); }));
    other_dates.append(std::move(control_file));
    const JobMap candidates =
        std::move(*read_dv_listing(listing, StringSet(in_range.views())).jobs);
    const StillAvailable checked = [&] { return std::move(other_dates); };
    f.withholding.push_back(timed([&] { find_aged_pieces(candidates, checked); }));
    catalog.close();
    database.close();
    fs::remove_all(site.report_dir());
    fs::create_directories(site.report_dir());
    f.whole_run.push_back(timed([&] { site.run({"-f", site.write_argfile(site.report_dir())}); }));
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s none|all <runs>\n", argv[0]);
        return 2;
    }
    const SiteSource source = pelicote::bench::big_source(1, std::string(argv[1]) == "all");
    SimSite site({.sources = {source}});
    adopt_environment(site);
    TempDir scratch;
    const std::string listing = listing_of(source, scratch.path());
    Figures f;
    for (int run = 0; run < std::atoi(argv[2]); ++run) measure_once(site, source, listing, f);

    const double checks = median(f.outside) + median(f.control_file) + median(f.withholding);
    std::printf("control file: %s; medians of %s runs (seconds)\n", argv[1], argv[2]);
    std::printf("whole run (report) %.3f; catalog range query %.3f\n", median(f.whole_run),
                median(f.range));
    std::printf("other dates %.3f; control file %.3f; withholding set %.3f\n", median(f.outside),
                median(f.control_file), median(f.withholding));
    std::printf("checks %.3f = %.1f%% of the whole run\n", checks,
                100.0 * checks / median(f.whole_run));
    return 0;
}
