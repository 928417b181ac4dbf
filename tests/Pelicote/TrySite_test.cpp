// `make try`: the site that pelicote_try leaves up outlives it, the commands it prints run the
// real binary on that site as printed, and `down` takes everything away again.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "TestSupport.h"

namespace fs = std::filesystem;
using namespace pelicote::testing;

namespace {

// The printed commands: the indented lines that start with "env ".
std::vector<std::string> printed_commands(const std::string& out) {
    std::vector<std::string> commands;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("    env ")) commands.push_back(line.substr(4));
    return commands;
}

bool still_serving(const nlohmann::json& nexhold) {
    const std::string cmdline = "/proc/" + std::to_string(nexhold["pid"].get<int>()) + "/cmdline";
    return fs::exists(cmdline) &&
           read_text(cmdline).find(nexhold["config_path"].get<std::string>()) != std::string::npos;
}

// Takes the site away even when the test fails half-way.
struct TakenDown {
    ~TakenDown() { run_program({PELICOTE_TRY_PROGRAM, "down", folder}); }
    std::string folder;
};

}  // namespace

TEST(TrySite, PrintedCommandRunsOnASiteThatOutlivesItsMakerUntilTakenDown) {
    TempDir dir;
    TakenDown guard{dir.file("try-site")};
    ProcessResult up = run_program({PELICOTE_TRY_PROGRAM, "up", guard.folder});
    ASSERT_EQ(up.status, 0) << up.err;
    const auto commands = printed_commands(up.out);
    ASSERT_EQ(commands.size(), 2u) << up.out;  // report, then prune
    const auto kept = nlohmann::json::parse(read_text(guard.folder + "/site.json"));
    const std::string registry =
        "/etc/DravelinRegistry/Stellith/" + kept["instance"].get<std::string>();
    EXPECT_TRUE(still_serving(kept["nexhold"]));

    ProcessResult report = run_program({"/bin/sh", "-c", commands[0]});
    EXPECT_NE(report.out.find("Successfully completed source SALESPRD"), std::string::npos)
        << report.out << report.err;
    EXPECT_NE(report.out.find("Script complete"), std::string::npos);

    ProcessResult down = run_program({PELICOTE_TRY_PROGRAM, "down", guard.folder});
    EXPECT_EQ(down.status, 0) << down.err;
    EXPECT_FALSE(still_serving(kept["nexhold"]));
    EXPECT_FALSE(fs::exists(registry));
    EXPECT_FALSE(fs::exists(guard.folder));
}

// `make demo` and `make try` build the target pelicote_site: the program and what the site runs,
// never a test suite nor the dialogue tests' child programs, which a first demo would wait for.
TEST(TrySite, TheSiteTargetBuildsNoTestSuite) {
    const std::string build = fs::path(PELICOTE_BINARY).parent_path().string();
    ProcessResult inputs =
        run_program({"/usr/bin/env", "ninja", "-C", build, "-t", "inputs", "pelicote_site"});
    ASSERT_EQ(inputs.status, 0) << inputs.err;
    EXPECT_TRUE(contains(inputs.out, "tests/site/try.cpp\n")) << inputs.out;
    EXPECT_TRUE(contains(inputs.out, "fakes/fake_rman\n")) << inputs.out;
    const std::regex suite("_test\\.cpp(\\.o)?$|_tests$|/(child_[a-z_]+|with_echo)(\\.cpp)?$");
    for (const std::string& input : lines_of(inputs.out))
        EXPECT_FALSE(std::regex_search(input, suite)) << input;
}
