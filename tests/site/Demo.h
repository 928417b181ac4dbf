#pragma once

// The demo's steps, the same for the simulated site on this machine (SimSite) and for the
// Windows program's site under wine (WineSite): a report run, then a prune run, then what they
// left behind.
#include <chrono>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "TestSupport.h"

namespace pelicote::testing {

namespace demo {

template <class Site>
void show_run(const Site& site, const std::string& title, const std::string& argfile) {
    std::cout << "\n=== " << title << " ===\n$ pelicote -f " << argfile << "\n";
    ProcessResult result = site.run({"-f", argfile});
    std::cout << result.out << result.err << "(exit status " << result.status << ")\n";
}

inline void show_folder(const std::string& title, const std::string& dir) {
    std::cout << title << " " << dir << ":\n";
    namespace fs = std::filesystem;
    if (!fs::exists(dir)) return;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file())
            std::cout << "  " << fs::relative(entry.path(), dir).string() << " ("
                      << entry.file_size() << " bytes)\n";
}

inline void show_head(const std::string& path, size_t lines) {
    if (!std::filesystem::exists(path)) {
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
inline void wait_for_next_second() {
    auto now = std::time(nullptr);
    while (std::time(nullptr) == now) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace demo

// Runs the demo on `site`, a site laid out from demo_site().
template <class Site>
void run_demo(const Site& site) {
    using namespace demo;
    namespace fs = std::filesystem;
    std::cout << "Simulated site in " << site.root() << " (instance " << site.instance() << ")\n";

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
    std::cout << "The first RMAN script as rman received it (from the working folder, which is "
                 "removed at the end of the run):\n";
    show_head(site.rman_scripts(), 2);
    std::cout << "(then the DELETE NOPROMPT line naming the batch's pieces, at most 1,000, and the "
                 "channel's release; one such script per batch)\n";
}

}  // namespace pelicote::testing
