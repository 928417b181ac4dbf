#include "SimTrace.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace ocisim {

namespace {

std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

void trace(std::string_view line) {
    // Read at every call, so that a test may switch tracing on and off between calls.
    const char* path = std::getenv("PELICOTE_SIM_ORACLE_TRACE");
    if (!path || !*path) return;
    FILE* out = std::fopen(path, "a");
    if (!out) {
        std::fprintf(stderr, "oci_sim: cannot append to trace file %s\n", path);
        return;
    }
    std::string text = escaped(line) + "\n";
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
}

}  // namespace ocisim
