// Drives a flooding child through Child::expect: the child prints <megabytes> MiB of RMAN-like
// deletion lines and then "RMAN> "; the benchmark waits for "RMAN> " (so that before() holds
// the whole flood) and for the child's end. Prints one line of figures:
//   bytes=<before size> seconds=<s> mbps=<MiB/s> cpu=<this process's CPU s>
//   maxrss_kb=<peak RSS> base_kb=<RSS at start> minflt=<page faults>
// Usage: bench_expect <flooder program> <megabytes>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "dialogue/Child.h"

namespace {

long resident_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

rusage own_usage() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage;
}

double cpu_seconds(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <flooder program> <megabytes>\n", argv[0]);
        return 2;
    }
    using pelicote::dialogue::Child;
    long base_kb = resident_kb();
    auto start = std::chrono::steady_clock::now();
    Child child = Child::spawn({argv[1], argv[2], "RMAN> "});
    child.expect("RMAN> ");
    child.wait();
    std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    size_t bytes = child.before().size();
    if (bytes < std::strtoull(argv[2], nullptr, 10) << 20) {
        std::fprintf(stderr, "before() holds only %zu bytes\n", bytes);
        return 1;
    }
    rusage usage = own_usage();
    std::printf("bytes=%zu seconds=%.3f mbps=%.1f cpu=%.3f maxrss_kb=%ld base_kb=%ld minflt=%ld\n",
                bytes, seconds.count(), static_cast<double>(bytes) / 1048576.0 / seconds.count(),
                cpu_seconds(usage), usage.ru_maxrss, base_kb, usage.ru_minflt);
    return 0;
}
