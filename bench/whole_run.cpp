// The whole program at scale on a simulated site, against its floor. One source whose Nexhold
// listing holds N million handles of 44 characters, 50 to a job (20,000 jobs a million), nine in
// ten of them available in the catalog within the range (the tenth aged). Runs, alternating on the
// same site, the floor (bench/floor_whole_run.c: the same fetches through the same stand-in client
// library, the same agent-tool runs, one hash table, and for prune the pty drain of the fake
// RMAN), the real binary, and any other binaries (earlier builds), in report mode and prune mode.
//
//   bench_whole_run <control-file> <runs> <millions> [other-binary...]
//
// <control-file> is what the source's control file lists as available: "none", or "all" (the
// same pieces as the catalog: the most a control file can add to the run).
// Prints, per mode and program: median seconds, the time ratio to the floor's median, median CPU
// seconds (the program and the children it ran), and the program's own peak resident set
// (VmHWM, sampled while it runs: the peak that wait4 reports would include the fake agent tool,
// which holds its whole config) against the bytes of the listing file plus the catalog's handles.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BigSite.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using namespace pelicote::testing;

namespace {

struct Figure {
    double seconds;
    double cpu_seconds;
    long peak_kb;  // the program's own, without its children
    std::string out;
};

std::vector<char*> c_strings(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

// The VmHWM of a running process, in KiB; 0 once it has exited.
long peak_of(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return 0;
}

bool exited(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env, const std::string& cwd,
            const std::string& out_path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    int failed = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, c_strings(argv).data(),
                             c_strings(env).data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed) throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

Figure run_measured(const std::vector<std::string>& argv, const SimSite& site) {
    const std::string out_path = site.root() + "-bench.out";
    auto start = std::chrono::steady_clock::now();
    pid_t pid = spawn(argv, site.environment(), site.root(), out_path);
    long peak = 0;
    while (!exited(pid)) {
        peak = std::max(peak, peak_of(pid));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto cpu = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    Figure figure{seconds, cpu(usage.ru_utime) + cpu(usage.ru_stime), peak, read_text(out_path)};
    fs::remove(out_path);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(argv[0] + " failed: " + figure.out);
    return figure;
}

// The floor's command line for `mode` ("report" or "prune").
std::vector<std::string> floor_command(const SimSite& site, const SiteSource& source,
                                       const std::string& mode) {
    const std::string work = site.root() + "/floor";
    fs::create_directories(work);
    const std::string quennix = site.root() + "/install/Core/Fieldlet/Quennix";
    const bool prune = mode == "prune";
    std::vector<std::string> argv{
        std::string(PELICOTE_BINARY_DIR) + "/bench/floor_whole_run",
        std::string(PELICOTE_OCI_SIM_DIR) + "/libclntsh.so",
        site.catalog_connection(),
        site.source_connection(source),
        source.sid,
        work + "/QuennixHandles.csv",
        prune ? site.root() + "/oracle/product/19.0.0/dbhome_1/bin/rman" : "-",
        prune ? work + "/DeleteBackupPieces.rman" : site.report_dir() + "/floor.csv",
        "--",
        quennix,
        "-tools",
        "-getJobsBkpPieces",
        "-sc",
        "dbhost01",
        "-si",
        source.sid,
        "-st",
        "01:01:2020:00:00:00",
        "-et",
        "12:31:2030:23:59:59",
        "-vm",
        site.instance(),
        "-o",
        work + "/QuennixHandles.csv"};
    // The Oracle-home lookup that a prune runs before RMAN.
    if (prune)
        argv.insert(argv.end(), {"--", quennix, "-tools", "-findOracleDBs", "-o", work + "/homes",
                                 "-vm", site.instance(), "-cn", "dbhost01_client"});
    return argv;
}

Figure run_program_once(const SimSite& site, const std::string& binary,
                        const std::string& argfile) {
    fs::remove_all(site.report_dir());
    fs::create_directories(site.report_dir());
    Figure figure = run_measured({binary, "-f", argfile}, site);
    if (!contains(figure.out, "Successfully completed source BIGDB"))
        throw std::runtime_error(binary + " did not complete: " + figure.out);
    return figure;
}

// SimSite writes every arguments file to one path: each mode needs its own copy.
std::string argfile_copy(const std::string& path, const std::string& mode) {
    const std::string copy = path + "." + mode;
    fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
    return copy;
}

template <class T>
T median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Medians {
    double seconds, cpu, peak_mib;
};

Medians medians_of(const std::vector<Figure>& figures) {
    std::vector<double> seconds, cpu, peaks;
    for (const Figure& f : figures) {
        seconds.push_back(f.seconds);
        cpu.push_back(f.cpu_seconds);
        peaks.push_back(f.peak_kb / 1024.0);
    }
    return {median(seconds), median(cpu), median(peaks)};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s none|all <runs> <millions> [other-binary...]\n", argv[0]);
        return 2;
    }
    const bool all = std::string(argv[1]) == "all";
    const int runs = std::stoi(argv[2]);
    const int millions = std::stoi(argv[3]);
    std::vector<std::string> programs{"floor", PELICOTE_BINARY};
    for (int i = 4; i < argc; ++i) programs.emplace_back(argv[i]);

    const SiteSource source = pelicote::bench::big_source(millions, all);
    double catalog_bytes = 0;
    for (const auto& piece : source.catalog_pieces) catalog_bytes += piece.handle.size();
    SimSite site({.sources = {source}});
    const std::string modes[] = {"report", "prune"};
    const std::string argfiles[] = {argfile_copy(site.write_argfile(site.report_dir()), "report"),
                                    argfile_copy(site.write_argfile(), "prune")};
    std::vector<std::vector<Figure>> figures(programs.size() * 2);
    for (int run = 0; run < runs; ++run)
        for (size_t mode = 0; mode < 2; ++mode)
            for (size_t p = 0; p < programs.size(); ++p)
                figures[p * 2 + mode].push_back(
                    p == 0 ? run_measured(floor_command(site, source, modes[mode]), site)
                           : run_program_once(site, programs[p], argfiles[mode]));

    const double data_mib =
        (fs::file_size(site.root() + "/floor/QuennixHandles.csv") + catalog_bytes) / 1048576.0;
    std::printf(
        "%d,000,000 listed handles; control file: %s; listing file + catalog handles: "
        "%.1f MiB; medians of %d runs\n",
        millions, argv[1], data_mib, runs);
    std::printf("%-7s %-40s %8s %6s %8s %9s %6s\n", "mode", "program", "seconds", "ratio", "cpu s",
                "peak MiB", "/data");
    for (size_t mode = 0; mode < 2; ++mode) {
        const Medians floor = medians_of(figures[mode]);
        for (size_t p = 0; p < programs.size(); ++p) {
            const Medians m = medians_of(figures[p * 2 + mode]);
            std::printf("%-7s %-40s %8.3f %6.2f %8.3f %9.1f %6.2f\n", modes[mode].c_str(),
                        programs[p].c_str(), m.seconds, m.seconds / floor.seconds, m.cpu,
                        m.peak_mib, m.peak_mib / data_mib);
        }
    }
    return 0;
}
