// The demo: Pelicote on a generated simulated site with three sources (one with thousands of
// aged pieces, one with none, one that fails), first in report mode, then in prune mode.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <sstream>
#include <thread>
#include <filesystem>
#include <iostream>
#include <string>

#include "SimSite.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using namespace pelicote::testing;

namespace {

SiteSource busy_source() {
    SiteSource s{.sid = "SALESPRD", .instance_name = "sales1", .dbid = 3866412201};
    for (int job = 0; job < 60; ++job) {
        SiteJob j{.id = std::to_string(91000 + job), .handles = {}};
        for (int piece = 0; piece < 100; ++piece) {
            std::string handle = "SALESPRD_" + std::to_string(job) + "_" + std::to_string(piece);
            j.handles.push_back(handle);
            // Every other piece is still in the catalog; the rest (3,000) are aged.
            if (piece % 2 != 0) s.catalog_pieces.push_back({handle, "2026-11-02 01:30:00"});
        }
        s.jobs.push_back(j);
    }
    // A backup that ran without a catalog connection: only the control file knows its piece, so
    // Pelicote withholds it rather than report or delete it.
    s.jobs.back().handles.push_back("SALESPRD_nocatalog_0");
    s.control_file_pieces.push_back({"SALESPRD_nocatalog_0", ""});
    return s;
}

SiteSource tidy_source() {
    SiteSource s{.sid = "HRPRD", .instance_name = "hr1", .dbid = 1290344512};
    s.catalog_pieces = {{"HRPRD_a", "2026-11-03 02:00:00"}, {"HRPRD_b", "2026-11-03 02:05:00"}};
    s.jobs = {{"92001", {"HRPRD_a", "HRPRD_b"}}};
    return s;
}

SiteSource failing_source() {
    SiteSource s{.sid = "LEGACY", .instance_name = "legacy1", .dbid = 771203};
    s.registered = false;  // never registered in the recovery catalog
    s.jobs = {{"93001", {"LEGACY_x"}}};
    return s;
}

void show_run(const SimSite& site, const std::string& title, const std::string& argfile) {
    std::cout << "\n=== " << title << " ===\n$ pelicote -f " << argfile << "\n";
    ProcessResult result = site.run({"-f", argfile});
    std::cout << result.out << result.err << "(exit status " << result.status << ")\n";
}

void show_folder(const std::string& title, const std::string& dir) {
    std::cout << title << " " << dir << ":\n";
    if (!fs::exists(dir)) return;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file())
            std::cout << "  " << fs::relative(entry.path(), dir).string() << " ("
                      << entry.file_size() << " bytes)\n";
}

void show_head(const std::string& path, size_t lines) {
    if (!fs::exists(path)) {
        std::cout << "  (" << path << " does not exist)\n";
        return;
    }
    std::istringstream text(read_text(path));
    std::string line;
    for (size_t i = 0; i < lines && std::getline(text, line); ++i)
        std::cout << "  " << (line.size() > 96 ? line.substr(0, 96) + " ..." : line) << "\n";
}

// Runs are named by the second they start in: a second run in the same second would find its
// job-results folder taken.
void wait_for_next_second() {
    auto now = std::time(nullptr);
    while (std::time(nullptr) == now) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace

int run_demo(int argc, char** argv) {
    std::string root = fs::absolute(argc > 1 ? argv[1] : "demo-site").string();
    fs::remove_all(root);
    fs::remove_all(root + "-sim");
    SimSite site({.sources = {busy_source(), tidy_source(), failing_source()}}, root);
    std::cout << "Simulated site in " << root << " (instance " << site.instance() << ")\n";

    show_run(site, "Report mode", site.write_argfile(site.report_dir()));
    for (const auto& entry : fs::directory_iterator(site.report_dir())) {
        std::cout << "\nReport " << entry.path().string() << " begins:\n";
        show_head(entry.path().string(), 3);
    }
    wait_for_next_second();
    show_run(site, "Prune mode", site.write_argfile());

    std::cout << "\n=== What the runs left behind ===\n";
    std::cout << "Log: " << site.log_file() << " (last lines)\n";
    std::string log = read_text(site.log_file());
    size_t tail = log.size() > 1200 ? log.rfind('\n', log.size() - 1200) + 1 : 0;
    std::cout << log.substr(tail);
    std::cout << "Pieces withheld because RMAN still lists them as available:\n";
    for (const auto& line : lines_of(log))
        if (contains(line, "Withheld")) std::cout << "  " << line << "\n";
    show_folder("Transcripts and job results in", site.job_results_dir());
    std::cout << "The RMAN script as rman received it (from the working folder, which is removed "
                 "at the end of the run):\n";
    show_head(site.rman_scripts(), 3);
    return 0;
}

int main(int argc, char** argv) {
    // Caught here so that the site is taken down (its Nexhold stopped, its /etc entry removed)
    // even when the demo fails.
    try {
        return run_demo(argc, argv);
    } catch (const std::exception& failure) {
        std::cerr << "demo failed: " << failure.what() << "\n";
        return 1;
    }
}
