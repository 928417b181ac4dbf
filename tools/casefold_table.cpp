// Build tool: writes the C++ table of Unicode's full case folding (the mappings of status C and F
// of CaseFolding.txt) that src/DravelinAPI/CaseFold.cpp searches, so that no folding is kept by
// hand. Usage: casefold_table <CaseFolding.txt> <output .cpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Entry {
    unsigned long code_point;
    std::vector<unsigned long> folded;
};

unsigned long hex(const std::string& text) {
    std::size_t used = 0;
    unsigned long value = std::stoul(text, &used, 16);
    if (used != text.size() || value > 0x10FFFF) throw std::runtime_error("bad code point " + text);
    return value;
}

std::string field(const std::string& line, std::size_t& pos) {
    std::size_t end = line.find(';', pos);
    if (end == std::string::npos) throw std::runtime_error("too few fields: " + line);
    std::string text = line.substr(pos, end - pos);
    pos = end + 1;
    text.erase(0, text.find_first_not_of(' '));
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// The entry of one data line, or nothing for a comment, a blank line, or a status other than
// C and F (S is the simple folding that F replaces, T the Turkic one).
bool parse_line(const std::string& line, Entry& entry) {
    if (line.empty() || line[0] == '#') return false;
    std::size_t pos = 0;
    std::string code = field(line, pos);
    std::string status = field(line, pos);
    std::string mapping = field(line, pos);
    if (status != "C" && status != "F") return false;
    entry.code_point = hex(code);
    entry.folded.clear();
    std::istringstream parts(mapping);
    for (std::string part; parts >> part;) entry.folded.push_back(hex(part));
    if (entry.folded.empty() || entry.folded.size() > 3)
        throw std::runtime_error("a folding of 1 to 3 code points expected: " + line);
    return true;
}

std::vector<Entry> read_entries(const char* path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error(std::string("cannot read ") + path);
    std::vector<Entry> entries;
    Entry entry;
    for (std::string line; std::getline(in, line);)
        if (parse_line(line, entry)) entries.push_back(entry);
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.code_point < b.code_point; });
    if (entries.empty()) throw std::runtime_error(std::string("no foldings in ") + path);
    return entries;
}

void write_table(const std::vector<Entry>& entries, const char* source, const char* path) {
    std::ofstream out(path);
    out << "// Generated from " << source << " by tools/casefold_table.cpp. Do not edit.\n"
        << "#include \"CaseFoldTable.h\"\n\nnamespace pelicote {\n\nnamespace {\n\n"
        << "constexpr CaseFolding kFoldings[] = {\n";
    char buffer[96];
    for (const Entry& e : entries) {
        unsigned long f[3] = {};
        std::copy(e.folded.begin(), e.folded.end(), f);
        std::snprintf(buffer, sizeof buffer, "    {0x%05lX, {0x%05lX, 0x%05lX, 0x%05lX}},\n",
                      e.code_point, f[0], f[1], f[2]);
        out << buffer;
    }
    out << "};\n\n}  // namespace\n\nstd::span<const CaseFolding> case_foldings() {\n"
        << "    return kFoldings;\n}\n\n}  // namespace pelicote\n";
    if (!out.flush()) throw std::runtime_error(std::string("cannot write ") + path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: casefold_table <CaseFolding.txt> <output .cpp>\n";
        return 2;
    }
    try {
        write_table(read_entries(argv[1]), argv[1], argv[2]);
    } catch (const std::exception& failure) {
        std::cerr << "casefold_table: " << failure.what() << "\n";
        return 1;
    }
    return 0;
}
