// The whole program at scale on a simulated site: one source whose Nexhold listing holds
// 1,000,000 handles of 44 characters in 20,000 jobs, 900,000 of them available in the catalog
// within the range (100,000 aged). Runs the real binary in report mode and in prune mode, and,
// when given, other binaries (earlier builds) side by side on the same site, alternating.
//
//   bench_whole_run <control-file> <runs> [other-binary...]
//
// <control-file> is what the source's control file lists as available: "none", or "all" (the
// same 900,000 pieces as the catalog: the most a control file can add to the run).
// Prints one line per binary and mode: median seconds, median CPU seconds (the program and the
// children it ran) and the median of the largest peak RSS among them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "BigSite.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using namespace pelicote::testing;

namespace {

struct Figure {
    double seconds;
    double cpu_seconds;
    long peak_kb;
};

Figure run_once(const SimSite& site, const std::string& binary, const std::string& argfile) {
    fs::remove_all(site.report_dir());
    fs::create_directories(site.report_dir());
    auto start = std::chrono::steady_clock::now();
    ProcessResult result =
        run_program({binary, "-f", argfile}, {}, site.environment(), site.root());
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result.status != 0 || !contains(result.out, "Successfully completed source BIGDB"))
        throw std::runtime_error(binary + " failed: " + result.out + result.err);
    return {seconds, result.cpu_seconds, result.peak_kb};
}

template <class T>
T median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s none|all <runs> [other-binary...]\n", argv[0]);
        return 2;
    }
    const bool all = std::string(argv[1]) == "all";
    const int runs = std::stoi(argv[2]);
    std::vector<std::string> binaries{PELICOTE_BINARY};
    for (int i = 3; i < argc; ++i) binaries.emplace_back(argv[i]);

    SimSite site({.sources = {pelicote::bench::big_source(all)}});
    const std::string modes[] = {"report", "prune"};
    const std::string argfiles[] = {site.write_argfile(site.report_dir()), site.write_argfile()};
    std::vector<std::vector<Figure>> figures(binaries.size() * 2);
    for (int run = 0; run < runs; ++run)
        for (size_t mode = 0; mode < 2; ++mode)
            for (size_t b = 0; b < binaries.size(); ++b)
                figures[b * 2 + mode].push_back(run_once(site, binaries[b], argfiles[mode]));

    std::printf("control file: %s; medians of %d runs\n", argv[1], runs);
    for (size_t b = 0; b < binaries.size(); ++b)
        for (size_t mode = 0; mode < 2; ++mode) {
            std::vector<double> seconds, cpu;
            std::vector<long> peaks;
            for (const Figure& f : figures[b * 2 + mode]) {
                seconds.push_back(f.seconds);
                cpu.push_back(f.cpu_seconds);
                peaks.push_back(f.peak_kb);
            }
            std::printf("%-7s %-40s seconds=%.3f cpu=%.3f peak_mib=%.1f\n", modes[mode].c_str(),
                        binaries[b].c_str(), median(seconds), median(cpu), median(peaks) / 1024.0);
        }
    return 0;
}
