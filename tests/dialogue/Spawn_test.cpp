#include "dialogue/Spawn.h"

#include <gnu/libc-version.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>

#include "ShownChild.h"
#include "TestSupport.h"
#include "util/Error.h"

namespace pelicote::dialogue {
namespace {

using namespace std::chrono_literals;
using pelicote::testing::fake_program;
using pelicote::testing::TempDir;
using Env = std::optional<std::map<std::string, std::string>>;

// All output up to the child's end, and its exit status.
struct Ended {
    std::string output;
    std::optional<int> status;
};

Ended read_to_end(Pty& pty) {
    Ended ended;
    char buffer[4096];
    for (;;) {
        Transfer t = pty.read_some(buffer, sizeof buffer, Clock::now() + 10s);
        if (t.outcome != Outcome::moved) {
            EXPECT_EQ(t.outcome, Outcome::ended);
            break;
        }
        ended.output.append(buffer, t.size);
    }
    pty.release();  // waits for the child's end
    ended.status = pty.try_reap();
    return ended;
}

bool no_child_left() {
    return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

class Spawn : public ::testing::TestWithParam<SpawnRoute> {};

std::string route_name(const ::testing::TestParamInfo<SpawnRoute>& route) {
    return route.param == SpawnRoute::posix_spawn ? "posix_spawn" : "fork_and_exec";
}

INSTANTIATE_TEST_SUITE_P(BothRoutes, Spawn,
                         ::testing::Values(SpawnRoute::posix_spawn, SpawnRoute::fork_and_exec),
                         route_name);

// The child gets its arguments whole and exactly the environment given, its program found
// along that PATH; it has its terminal and nothing else, leads a session whose controlling
// terminal that is, and meets none of our ignored or blocked signals.
TEST_P(Spawn, ChildStartsAloneOnItsTerminalWithItsArgumentsAndEnvironment) {
    const std::string fakes = PELICOTE_FAKES_DIR;
    const std::vector<std::string> argv = {"child_show", "two words", "", "$HOME *"};
    std::unique_ptr<Pty> pty;
    {
        NotForChildren held;
        pty =
            spawn_in_pty(argv, Env{{{"PATH", "/nonexistent::" + fakes}, {"A", "b=c"}}}, GetParam());
    }

    Ended ended = read_to_end(*pty);
    Shown shown = parse_shown(ended.output);
    EXPECT_EQ(shown.args, std::vector<std::string>(argv.begin() + 1, argv.end()));
    EXPECT_EQ(shown.env, (std::set<std::string>{"PATH=/nonexistent::" + fakes, "A=b=c"}));
    expect_alone_on_its_terminal(shown);
    EXPECT_EQ(ended.status, 0);
}

TEST_P(Spawn, ChildInheritsOurEnvironmentWhenGivenNone) {
    ::setenv("PELICOTE_SPAWN_TEST", "inherited", 1);
    auto pty = spawn_in_pty({fake_program("child_show")}, std::nullopt, GetParam());
    ::unsetenv("PELICOTE_SPAWN_TEST");
    EXPECT_TRUE(
        parse_shown(read_to_end(*pty).output).env.contains("PELICOTE_SPAWN_TEST=inherited"));
}

// A failed exec is the start's failure, not a child that exits 127, and leaves no child.
TEST_P(Spawn, FailedStartNamesTheReasonAndLeavesNoChild) {
    TempDir dir;
    pelicote::testing::write_text(dir.file("not_executable"), "#!/bin/sh\n");
    pelicote::testing::write_text(dir.file("not_a_program"), "neither ELF nor #!\n");
    ::chmod(dir.file("not_a_program").c_str(), 0755);
    struct Case {
        std::vector<std::string> argv;
        Env env;
        std::string message;
    } cases[] = {
        {{"/nonexistent/prog"}, {}, "Could not start /nonexistent/prog: No such file or directory"},
        {{"sh"},
         Env{{{"PATH", PELICOTE_FAKES_DIR}}},
         "Could not start sh: No such file or directory"},
        // found but not runnable in one folder, missing from the next
        {{"not_executable"},
         Env{{{"PATH", dir.path() + ":/nonexistent"}}},
         "Could not start not_executable: Permission denied"},
        // an error other than a missing or forbidden file ends the search
        {{"not_a_program"},
         Env{{{"PATH", dir.path() + ":/nonexistent"}}},
         "Could not start not_a_program: Exec format error"},
        {{dir.file("not_executable")},
         {},
         "Could not start " + dir.file("not_executable") + ": Permission denied"},
    };
    for (const auto& c : cases) {
        try {
            spawn_in_pty(c.argv, c.env, GetParam());
            ADD_FAILURE() << c.message;
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_TRUE(no_child_left()) << c.message;
    }
}

// This machine's glibc has posix_spawn's session, failed-exec report and closing from a
// descriptor on from 2.34; before, children are forked.
TEST(SupportedSpawnRoute, FollowsTheRunningCLibrary) {
    int major = 0, minor = 0;
    ASSERT_EQ(std::sscanf(::gnu_get_libc_version(), "%d.%d", &major, &minor), 2);
    const bool has_all = major > 2 || (major == 2 && minor >= 34);
    EXPECT_EQ(supported_spawn_route(),
              has_all ? SpawnRoute::posix_spawn : SpawnRoute::fork_and_exec);
}

}  // namespace
}  // namespace pelicote::dialogue
