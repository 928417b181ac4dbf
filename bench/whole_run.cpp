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
// Prints, per mode, a column per program (the floor first) and each one's ratio to the floor:
// the median seconds of each phase (PHASES) and of the whole run, median CPU seconds (the
// program and the children it ran), and the program's own peak resident set (VmHWM, sampled
// while it runs: the peak that wait4 reports would include the children) in MiB and against
// the bytes of the listing file plus the catalog's handles (/data).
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
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BigSite.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using namespace pelicote::testing;

namespace {

// The phases of a run, in order, as the floor names them: each begins at its mark and ends at
// the next; "setup" begins when the program is started, "exit" at the mark "end" and ends when
// the program has exited.
const std::vector<std::string> PHASES{"setup",  "catalog", "index", "listing", "read", "still",
                                      "output", "homes",   "rman",  "relist",  "end"};

// The records of the program's log that begin each phase. The program's log has no times of its
// own: a record's mark is when the benchmark first sees it in the file, which it reads every
// 2 ms while the program runs (each record reaches the file in one write).
const std::vector<std::pair<std::string, std::string>> LOG_MARKS{
    {"Gathering Oracle backup pieces for source", "catalog"},
    {"Gathering Dravelin backup pieces for source", "index"},
    {"Running Quennix. Writing output to", "listing"},
    {"Reading the Quennix output file", "read"},
    {"Comparing and editing backup pieces", "still"},
    {"Writing difference to file", "output"},
    {"Writing RMAN script to", "output"},
    {"Setting oraenv", "homes"},
    {"Aging backup pieces", "rman"},
    {"Successfully wrote to file", "end"},
    {"Successfully completed subprocess", "relist"}};

struct Figure {
    double seconds;
    double cpu_seconds;
    long peak_kb;  // the program's own, without its children
    std::string out;
    std::map<std::string, double> phases;  // seconds per phase
};

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Seconds per phase from the marks (name, steady-clock seconds) between `start` and `stop`.
std::map<std::string, double> phase_seconds(const std::map<std::string, double>& marks,
                                            double start, double stop) {
    std::map<std::string, double> phases;
    double begun = start;
    std::string current = "setup";
    for (size_t i = 1; i < PHASES.size(); ++i) {
        auto it = marks.find(PHASES[i]);
        if (it == marks.end()) continue;
        phases[current] = it->second - begun;
        current = PHASES[i] == "end" ? "exit" : PHASES[i];
        begun = it->second;
    }
    phases[current] = stop - begun;
    return phases;
}

// Reads the log's records added since `offset` and marks those that begin a phase.
class LogWatch {
  public:
    explicit LogWatch(std::string path)
        : path_(std::move(path)), offset_(fs::exists(path_) ? fs::file_size(path_) : 0) {}

    void poll(std::map<std::string, double>& marks) {
        std::ifstream in(path_, std::ios::binary);
        if (!in) return;
        in.seekg(static_cast<std::streamoff>(offset_));
        std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const double seen = now_seconds();
        const size_t complete = chunk.rfind('\n');
        if (complete == std::string::npos) return;
        offset_ += complete + 1;
        for (const auto& [record, phase] : LOG_MARKS)
            if (chunk.find(record) < complete && !marks.contains(phase)) marks[phase] = seen;
    }

  private:
    std::string path_;
    size_t offset_;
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

// Runs `argv` to its end. `log` is the program's log to watch for its marks; without it, the
// marks are the "mark <phase> <seconds>" lines of the program's output (the floor's).
Figure run_measured(const std::vector<std::string>& argv, const SimSite& site,
                    const std::string& log = "") {
    const std::string out_path = site.root() + "-bench.out";
    std::optional<LogWatch> watch;
    if (!log.empty()) watch.emplace(log);
    std::map<std::string, double> marks;
    const double start = now_seconds();
    pid_t pid = spawn(argv, site.environment(), site.root(), out_path);
    long peak = 0;
    while (!exited(pid)) {
        peak = std::max(peak, peak_of(pid));
        if (watch) watch->poll(marks);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (watch) watch->poll(marks);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double stop = now_seconds();
    auto cpu = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    Figure figure{
        stop - start, cpu(usage.ru_utime) + cpu(usage.ru_stime), peak, read_text(out_path), {}};
    fs::remove(out_path);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(argv[0] + " failed: " + figure.out);
    if (!watch) {
        std::istringstream lines(figure.out);
        std::string word, phase;
        double at = 0;
        while (lines >> word)
            if (word == "mark" && lines >> phase >> at) marks[phase] = at;
    }
    figure.phases = phase_seconds(marks, start, stop);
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
    Figure figure = run_measured({binary, "-f", argfile}, site,
                                 site.root() + "/install/Log_Files/Pelicote.log");
    // A prune must have had RMAN delete every aged piece: one that deleted none is no measure.
    if (!contains(figure.out, "Successfully completed source BIGDB") ||
        contains(figure.out, "unknown to RMAN"))
        throw std::runtime_error(binary + " did not complete: " + figure.out);
    return figure;
}

// The site's databases as they were laid out: a prune's RMAN deletes the aged pieces' rows, and
// every run must find them as the first did.
class RepositorySnapshot {
  public:
    RepositorySnapshot(const SimSite& site, const std::vector<std::string>& names)
        : media_removed_(site.media_removed()) {
        for (const std::string& name : names) {
            const std::string file = site.database_file(name);
            fs::copy_file(file, file + ".as-laid-out", fs::copy_options::overwrite_existing);
            files_.push_back(file);
        }
    }
    // The repository as laid out, and the media as full as it was.
    void restore() const {
        for (const std::string& file : files_)
            fs::copy_file(file + ".as-laid-out", file, fs::copy_options::overwrite_existing);
        fs::remove(media_removed_);
    }

  private:
    std::string media_removed_;
    std::vector<std::string> files_;
};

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

// The median over `figures` of what `value` takes from each.
template <class Value>
double median_of(const std::vector<Figure>& figures, Value value) {
    std::vector<double> values;
    for (const Figure& f : figures) values.push_back(value(f));
    return median(values);
}

// One mode's table: a row per phase and for the whole run, a column per program and its ratio
// to the floor (the first).
void print_mode(const std::string& mode, const std::vector<std::string>& programs,
                const std::vector<const std::vector<Figure>*>& figures, double data_mib,
                int millions) {
    std::printf("%-8s", mode.c_str());
    for (size_t p = 0; p < programs.size(); ++p)
        std::printf(p ? " %10s %6s" : " %10s", fs::path(programs[p]).filename().c_str(), "ratio");
    std::printf("\n");
    auto row = [&](const std::string& name, auto value, const char* format) {
        const double floor = median_of(*figures[0], value);
        std::printf("%-8s", name.c_str());
        for (size_t p = 0; p < programs.size(); ++p) {
            const double m = median_of(*figures[p], value);
            std::printf(format, m);
            if (p) std::printf(" %6.2f", floor > 0 ? m / floor : 0.0);
        }
        std::printf("\n");
    };
    std::vector<std::string> phases(PHASES.begin(), PHASES.end() - 1);
    phases.push_back("exit");
    for (const std::string& phase : phases) {
        if (!figures[0]->front().phases.contains(phase)) continue;
        row(
            phase,
            [&](const Figure& f) { return f.phases.contains(phase) ? f.phases.at(phase) : 0; },
            " %10.3f");
    }
    row(
        "whole", [](const Figure& f) { return f.seconds; }, " %10.3f");
    // Seconds per million handles: the same at every size for a run that grows linearly.
    row(
        "s/M", [&](const Figure& f) { return f.seconds / millions; }, " %10.3f");
    row(
        "cpu s", [](const Figure& f) { return f.cpu_seconds; }, " %10.3f");
    row(
        "peak MiB", [](const Figure& f) { return f.peak_kb / 1024.0; }, " %10.1f");
    row(
        "/data", [&](const Figure& f) { return f.peak_kb / 1024.0 / data_mib; }, " %10.2f");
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
    const RepositorySnapshot repository(site, {SiteDescription{}.catalog_sid, source.sid});
    std::vector<std::vector<Figure>> figures(programs.size() * 2);
    for (int run = 0; run < runs; ++run)
        for (size_t mode = 0; mode < 2; ++mode)
            for (size_t p = 0; p < programs.size(); ++p) {
                repository.restore();
                figures[p * 2 + mode].push_back(
                    p == 0 ? run_measured(floor_command(site, source, modes[mode]), site)
                           : run_program_once(site, programs[p], argfiles[mode]));
            }

    const double data_mib =
        (fs::file_size(site.root() + "-sim/listing-" + source.sid + ".csv") + catalog_bytes) /
        1048576.0;
    std::printf(
        "%d,000,000 listed handles; control file: %s; listing file + catalog handles: "
        "%.1f MiB; medians of %d runs\n",
        millions, argv[1], data_mib, runs);
    for (size_t mode = 0; mode < 2; ++mode) {
        std::vector<const std::vector<Figure>*> of_mode;
        for (size_t p = 0; p < programs.size(); ++p) of_mode.push_back(&figures[p * 2 + mode]);
        print_mode(modes[mode], programs, of_mode, data_mib, millions);
    }
    return 0;
}
