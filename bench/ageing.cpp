// The reconciliation at scale: a Nexhold listing of 1,000,000 handles in 20,000 jobs against a
// catalog list of 900,000 handles, of which 100,000 listed handles are missing (aged).
//
//   bench_ageing generate <folder>  writes <folder>/QuennixHandles.csv and <folder>/catalog.txt
//   bench_ageing run <folder>       reads both, writes the report and the RMAN script there, and
//                                   prints its figures as name=value pairs
//
// Generation runs in its own process so that the measured run's peak memory is the run's own.
// Handles have the form of RMAN's default piece name (%U: eight characters, piece and copy
// number), listed in job order; the catalog lists the non-aged ones in a shuffled order, as a
// query returns them in an order of its own.
#include "Pelicote/Ageing.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Pelicote/PieceListing.h"
#include "util/Csv.h"
#include "util/OutFile.h"

namespace {

using namespace pelicote;
using Clock = std::chrono::steady_clock;

constexpr int JOBS = 20000;
constexpr int HANDLES_PER_JOB = 50;
constexpr int AGED_EVERY = 10;  // every tenth handle is aged: 100,000 of 1,000,000

// A distinct eight-character name per index: multiplying by an odd number is a bijection
// modulo 2^40, and 40 bits are eight base-32 digits.
std::string handle_name(std::uint64_t index) {
    static const char digits[] = "0123456789abcdefghijklmnopqrstuv";
    std::uint64_t mixed = (index * 0x9E3779B97Full) & ((1ull << 40) - 1);
    std::string name(8, '0');
    for (int i = 7; i >= 0; --i, mixed >>= 5) name[i] = digits[mixed & 31];
    return name + "_1_1";
}

void generate(const std::string& folder) {
    std::ofstream listing(folder + "/QuennixHandles.csv", std::ios::binary);
    listing << "Dravelin Quennix listing\r\nDBID,DBNAME\r\n1234567890,ORCL\r\n";
    std::vector<std::string> catalog;
    std::uint64_t index = 0;
    for (int job = 0; job < JOBS; ++job) {
        listing << 100000 + job;
        for (int h = 0; h < HANDLES_PER_JOB; ++h, ++index) {
            std::string name = handle_name(index);
            listing << ',' << name;
            if (index % AGED_EVERY != 0) catalog.push_back(std::move(name));
        }
        listing << "\r\n";
    }
    std::shuffle(catalog.begin(), catalog.end(), std::mt19937_64(42));
    std::ofstream out(folder + "/catalog.txt", std::ios::binary);
    for (const auto& name : catalog) out << name << '\n';
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The number of lines of a file, read in chunks.
size_t count_lines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> chunk(1 << 16);
    size_t lines = 0;
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0)
        lines += static_cast<size_t>(std::count(chunk.begin(), chunk.begin() + in.gcount(), '\n'));
    return lines;
}

// The catalog list as the catalog query would hand it over. Like the floor, which sizes its
// table by the file's line count, the stand-in sizes the list before filling it.
std::vector<std::string> read_catalog(const std::string& path) {
    std::vector<std::string> handles;
    handles.reserve(count_lines(path));
    csv::Reader reader = csv::Reader::open(path);
    for (std::vector<std::string> row; reader.next_row(row);)
        handles.push_back(std::move(row.at(0)));
    return handles;
}

void write_script(const std::string& path, const std::vector<std::string>& lines) {
    OutFile file = OutFile::create(path);
    for (const auto& line : lines) {
        file.write(line);
        file.write("\n");
    }
}

void write_report(const std::string& path, const std::vector<std::vector<std::string_view>>& rows) {
    OutFile file = OutFile::create(path);
    csv::Writer writer(file);
    writer.write_row({"JobID", "PieceList"});
    for (const auto& row : rows) writer.write_row(row);
    writer.flush();
}

// The peak resident memory so far, in KiB.
long peak_kb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// User and system CPU time so far, in seconds.
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

int run(const std::string& folder) {
    const Clock::time_point start = Clock::now();
    DvListing listing = read_dv_listing(folder + "/QuennixHandles.csv");
    const double t_listing = seconds_since(start);
    const long kb_listing = peak_kb();
    const std::vector<std::string> catalog = read_catalog(folder + "/catalog.txt");
    const double t_catalog = seconds_since(start);
    const long kb_catalog = peak_kb();

    // One ageing serves both outputs (a run of the program makes only one of them): the
    // report's rows hold every aged handle in the delete line's order, after each job id.
    const auto rows = report_rows(catalog, *listing.jobs);
    std::vector<std::string_view> aged;
    for (const auto& row : rows) aged.insert(aged.end(), row.begin() + 1, row.end());
    const double t_ageing = seconds_since(start);
    const long kb_ageing = peak_kb();

    write_report(folder + "/Pelicote_ORCL.csv", rows);
    write_script(folder + "/DeleteBackupPieces.rman",
                 rman_script_lines(platform::CURRENT, "/opt/backup/Base", "Instance001",
                                   "/home/oracle/token.txt", aged));
    const double t_total = seconds_since(start);

    std::printf(
        "handles=%zu aged=%zu listing_s=%.3f catalog_s=%.3f ageing_s=%.3f write_s=%.3f "
        "seconds=%.3f cpu=%.3f peak_kb_listing=%ld peak_kb_catalog=%ld peak_kb_ageing=%ld "
        "maxrss_kb=%ld\n",
        catalog.size() + aged.size(), aged.size(), t_listing, t_catalog - t_listing,
        t_ageing - t_catalog, t_total - t_ageing, t_total, cpu_seconds(), kb_listing, kb_catalog,
        kb_ageing, peak_kb());
    return aged.size() == JOBS * HANDLES_PER_JOB / AGED_EVERY ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 3 ? argv[1] : "";
    if (mode == "generate") {
        generate(argv[2]);
        return 0;
    }
    if (mode == "run") return run(argv[2]);
    std::fprintf(stderr, "usage: %s generate|run <folder>\n", argv[0]);
    return 2;
}
