// pelicote_try up <folder> | down <folder>: leaves the demo's simulated site running in
// <folder> so that the program can be tried by hand, and takes it away again.
#include <filesystem>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "DemoSite.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using namespace pelicote::testing;

namespace {

// Long enough for an afternoon of trying; a site forgotten without `make try-down` does not
// keep a server running for ever.
constexpr int kNexholdLifetimeS = 24 * 3600;

std::string state_file(const std::string& folder) {
    return folder + "/site.json";
}

// A word as a POSIX shell reads it back unchanged.
std::string shell_word(const std::string& word) {
    if (word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                               "_-./:=@%+,") == std::string::npos)
        return word;
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The site's folder of programs goes before the caller's own PATH, which the shell fills in.
std::string assignment(const std::string& variable) {
    if (!variable.starts_with("PATH=")) return shell_word(variable);
    return shell_word(variable.substr(0, variable.find(':') + 1)) + "\"$PATH\"";
}

std::string command(const SimSite& site, const std::string& args) {
    std::string line = "env";
    for (const auto& variable : site.environment()) line += " " + assignment(variable);
    return line + " " + shell_word(PELICOTE_BINARY) + args;
}

// An arguments file of the site under its own name (the site writes one name only).
std::string argfile(const SimSite& site, const std::string& output_directory,
                    const std::string& name) {
    const fs::path written = site.write_argfile(output_directory);
    const fs::path path = written.parent_path() / name;
    fs::rename(written, path);
    return path.string();
}

void print_instructions(const SimSite& site, const std::string& report, const std::string& prune) {
    std::cout << "A simulated site is up in " << site.root() << " (instance " << site.instance()
              << ").\nIts sources: SALESPRD with 3,000 aged pieces, HRPRD with none, LEGACY not "
                 "registered in the catalog.\n\nPreview what a prune would delete (report mode, "
                 "CSV files in "
              << site.report_dir() << "):\n\n    " << command(site, " -f " + shell_word(report))
              << "\n\nPrune:\n\n    " << command(site, " -f " + shell_word(prune))
              << "\n\nOr leave out -f and answer the prompts with these lines:\n\n";
    std::istringstream answers(site.prompt_answers());
    for (std::string line; std::getline(answers, line);) std::cout << "    " << line << "\n";
    std::cout << "\nThe log is " << site.log_file() << "; transcripts are below "
              << site.job_results_dir() << ".\nTake the site away with: make try-down\n";
}

// Absolute, and without a trailing "/", so that the folders inside it start with folder + "/".
std::string absolute_folder(const std::string& given) {
    std::string path = fs::absolute(given).lexically_normal().string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

void down(const std::string& folder) {
    if (!fs::exists(state_file(folder))) return;
    auto kept = nlohmann::json::parse(read_text(state_file(folder)));
    // take_down removes whole folders: only ones inside ours.
    for (const char* key : {"root", "records"})
        if (kept.at(key).get<std::string>().rfind(folder + "/", 0) != 0)
            throw std::runtime_error(state_file(folder) + " names a folder outside " + folder);
    SimSite::take_down(kept);
    fs::remove_all(folder);
}

void up(const std::string& folder) {
    down(folder);  // a second `make try` replaces the site
    fs::create_directories(folder);
    SimSite site(demo_site(), folder + "/site");
    std::string report = argfile(site, site.report_dir(), "report.ini");
    std::string prune = argfile(site, {}, "prune.ini");
    write_text(state_file(folder), site.keep(kNexholdLifetimeS).dump());
    print_instructions(site, report, prune);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string action = argc == 3 ? argv[1] : "";
    if (action != "up" && action != "down") {
        std::cerr << "usage: pelicote_try up|down <folder>\n";
        return 2;
    }
    try {
        const std::string folder = absolute_folder(argv[2]);
        action == "up" ? up(folder) : down(folder);
        return 0;
    } catch (const std::exception& failure) {
        std::cerr << "pelicote_try " << action << " failed: " << failure.what() << "\n";
        return 1;
    }
}
