#include "FakeIo.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fake {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "fake: cannot read %s\n", path.c_str());
        std::exit(99);
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out || !(out << content)) {
        std::fprintf(stderr, "fake: cannot write %s\n", path.c_str());
        std::exit(99);
    }
}

}  // namespace fake
