#include "dialogue/Child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include "ShownChild.h"
#include "TestSupport.h"
#include "util/Interrupt.h"
#include "util/OutFile.h"

namespace pelicote::dialogue {
namespace {

using namespace std::chrono_literals;
using pelicote::testing::fake_program;
using pelicote::testing::read_text;
using pelicote::testing::TempDir;

// Every wait in these tests gives up after 10 s without output, unless a test sets a short
// limit once the child is known to be running.
SpawnOptions test_options() {
    SpawnOptions options;
    options.inactivity_limit = 10s;
    return options;
}

Child start(const std::string& fake, std::vector<std::string> args = {},
            SpawnOptions options = test_options()) {
    args.insert(args.begin(), fake_program(fake));
    return Child::spawn(args, std::move(options));
}

// True when `pid` is no longer a child of ours waiting to be reaped.
bool reaped(pid_t pid) {
    return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

uint64_t fnv1a(std::string_view bytes) {
    uint64_t hash = 14695981039346656037ULL;
    for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ULL;
    return hash;
}

// Checks `flood` against the flooder's line "<bytes> <hash>" that followed it.
void expect_flood_intact(std::string_view flood, const std::string& sums) {
    unsigned long long bytes = 0, hash = 0;
    ASSERT_EQ(std::sscanf(sums.c_str(), "%llu %llx", &bytes, &hash), 2) << sums;
    EXPECT_EQ(flood.size(), bytes);
    EXPECT_EQ(fnv1a(flood), hash);
}

TEST(Child, PromptAndAnswerDialogue) {
    Child child = start("child_prompter");
    child.expect("Password: ");
    EXPECT_EQ(child.before(), "");
    EXPECT_EQ(child.after(), "Password: ");
    child.sendline("s3cret pw");
    EXPECT_EQ(child.expect({"rejected", "accepted "}), 1u);
    EXPECT_EQ(child.readline(), "9\n");
    child.expect("SQL> ");
    child.sendline("two words");
    EXPECT_EQ(child.expect({"Bye", "SQL> "}), 1u);
    EXPECT_EQ(child.before(), "you said [two words]\n");  // no carriage return added
    child.sendline("exit");
    child.expect("Bye\n");
    EXPECT_EQ(child.wait(), 0);
}

TEST(Child, ListReturnsTheTextThatOccursFirstNotTheFirstListed) {
    Child child = start("child_prompter");
    child.expect("Password: ");
    child.sendline("pw");
    // The child prints "accepted 2\nSQL> ": both texts are there, "accepted" earlier.
    EXPECT_EQ(child.expect({"SQL> ", "accepted"}), 1u);
    EXPECT_EQ(child.before(), "");
    EXPECT_EQ(child.expect({"SQL> ", " 2\n"}), 1u);
    EXPECT_EQ(child.expect({"you said", "SQL> "}), 1u);
}

// Echo is off: a sent password comes back neither in the output nor in the transcript, which
// holds the output byte for byte.
TEST(Child, SentPasswordIsNotEchoedAndTranscriptHoldsTheOutput) {
    TempDir dir;
    OutFile transcript = OutFile::create(dir.file("child.out"));
    SpawnOptions options = test_options();
    options.logfile = &transcript;
    Child child = start("child_prompter", {}, options);
    child.expect("Password: ");
    child.sendline("Tiger#Secret99");
    child.sendline("exit");
    std::string rest = child.read();
    EXPECT_EQ(rest, "accepted 14\nSQL> Bye\n");
    EXPECT_EQ(read_text(transcript.path()), "Password: " + rest);
    EXPECT_EQ(rest.find("Tiger"), std::string::npos);
}

TEST(Child, TranscriptGetsOnlyOutputReadAfterItIsSet) {
    TempDir dir;
    Child child = start("child_prompter");
    child.expect("Password: ");
    child.sendline("Tiger#Secret99");
    child.expect("SQL> ");  // the child now waits for input: nothing is unread
    OutFile transcript = OutFile::create(dir.file("child.out"));
    transcript.write("RMAN\n");
    child.set_logfile(&transcript);
    child.sendline("x");
    child.expect("SQL> ");
    child.sendline("exit");
    EXPECT_EQ(child.wait(), 0);  // "Bye\n", never read by the caller, is mirrored too
    EXPECT_EQ(read_text(transcript.path()), "RMAN\nyou said [x]\nSQL> Bye\n");
}

TEST(Child, ArgumentsReachTheChildWhole) {
    const std::vector<std::string> args = {"two words", "", "it's \"quoted\" $HOME *", "-x"};
    Child child = start("child_show", args);
    EXPECT_EQ(parse_shown(child.read()).args, args);
}

TEST(Child, GivenEnvironmentIsTheWholeEnvironmentAndItsPathIsSearched) {
    std::string fakes = PELICOTE_FAKES_DIR;
    SpawnOptions options = test_options();
    options.env = Environment{{"PATH", "/nonexistent:" + fakes},
                              {"ORACLE_SID", "ORCL"},
                              {"ORACLE_HOME", "/u01/app/oracle"}};
    Child child = Child::spawn({"child_show"}, options);
    std::set<std::string> expected = {"PATH=/nonexistent:" + fakes, "ORACLE_SID=ORCL",
                                      "ORACLE_HOME=/u01/app/oracle"};
    EXPECT_EQ(parse_shown(child.read()).env, expected);
}

TEST(Child, WithoutEnvironmentTheChildInheritsOurs) {
    ::setenv("PELICOTE_DIALOGUE_TEST", "inherited value", 1);
    Child child = start("child_show");
    auto env = parse_shown(child.read()).env;
    ::unsetenv("PELICOTE_DIALOGUE_TEST");
    EXPECT_TRUE(env.contains("PELICOTE_DIALOGUE_TEST=inherited value"));
}

// Neither a descriptor opened without close-on-exec nor another child's terminal reaches
// the child; its terminal is its controlling terminal and does not echo. It leads a session of
// its own, and neither our ignored SIGPIPE nor our blocked signals reach it.
TEST(Child, ChildHasOnlyItsTerminalAndNoEcho) {
    Shown shown;
    {
        NotForChildren held;
        Child other = start("child_staller");
        Child child = start("child_show");
        shown = parse_shown(child.read());
    }
    expect_alone_on_its_terminal(shown);
}

TEST(Child, SpawnFailureNamesProgramAndReasonAndLeavesNothingRunning) {
    TempDir dir;
    pelicote::testing::write_text(dir.file("not_executable"), "#!/bin/sh\n");
    struct Case {
        std::vector<std::string> argv;
        std::optional<Environment> env;
        std::string message;
    } cases[] = {
        {{"/nonexistent/prog", "a"},
         {},
         "Could not start /nonexistent/prog: No such file or directory"},
        // sh is on our own PATH, but not on the one given
        {{"sh"},
         Environment{{"PATH", PELICOTE_FAKES_DIR}},
         "Could not start sh: No such file or directory"},
        {{dir.file("not_executable")},
         {},
         "Could not start " + dir.file("not_executable") + ": Permission denied"},
        {{}, {}, "Could not start a program: no program named"},
    };
    for (const auto& c : cases) {
        SpawnOptions options = test_options();
        options.env = c.env;
        try {
            Child::spawn(c.argv, options);
            ADD_FAILURE() << c.message;
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    EXPECT_TRUE(::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD);
}

// A wait given up on ends the child and reaps it; later stops do nothing and do not fail.
TEST(Child, SilentChildIsGivenUpOnAndReaped) {
    std::string staller = fake_program("child_staller");
    struct Case {
        std::function<void(Child&)> wait;
        std::string message;
    } cases[] = {
        {[](Child& c) { c.expect("never"); },
         "Gave up waiting for \"never\" from " + staller + ": no output for 0.3 s"},
        {[](Child& c) {
             c.expect({"a", "b"});
         },
         "Gave up waiting for \"a\" or \"b\" from " + staller + ": no output for 0.3 s"},
        {[](Child& c) { c.wait(); },
         "Gave up waiting for " + staller + " to end: no output for 0.3 s"},
        {[](Child& c) { c.read(); },
         "Gave up waiting for the end of the output from " + staller + ": no output for 0.3 s"},
        {[](Child& c) { c.readline(); },
         "Gave up waiting for a line from " + staller + ": no output for 0.3 s"},
    };
    for (const auto& c : cases) {
        Child child = start("child_staller");
        child.expect("started\n");
        child.set_inactivity_limit(300ms);
        try {
            c.wait(child);
            ADD_FAILURE() << c.message;
        } catch (const DialogueError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_TRUE(reaped(child.pid())) << c.message;
        EXPECT_FALSE(child.is_alive());
        child.interrupt();
        child.terminate();
    }
}

// True while `pid` names a process that has not ended; a zombie has ended.
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t end_of_name = text.rfind(") ");
    if (end_of_name == std::string::npos || end_of_name + 2 >= text.size()) return false;
    char state = text[end_of_name + 2];
    return state != 'Z' && state != 'X';
}

bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (running(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    return !running(pid);
}

// A grandchild that ignores every polite signal, whether the child is still there or has
// already ended, leaves with the child's group once a wait is given up or the handle goes.
TEST(Child, NothingOfTheGroupOutlivesAStop) {
    struct Case {
        std::string mode;
        std::function<void(Child&)> stop;
    } cases[] = {
        {"stay", [](Child& c) { EXPECT_THROW(c.expect("never"), DialogueError); }},
        {"leave", [](Child& c) { EXPECT_THROW(c.expect("never"), DialogueError); }},
        {"leave", [](Child& c) { c.terminate(); }},
        {"stay", [](Child& c) { c = start("child_early_exit"); }},
    };
    for (const auto& c : cases) {
        Child child = start("child_grandparent", {c.mode});
        child.expect("grandchild ");
        const pid_t grandchild = std::stoi(child.readline());
        ASSERT_TRUE(running(grandchild)) << c.mode;
        child.set_inactivity_limit(300ms);
        c.stop(child);
        EXPECT_TRUE(ends_within(grandchild, 2s)) << c.mode;
    }
}

TEST(Child, TerminateEndsAChildThatIgnoresPoliteSignals) {
    Child child = start("child_staller", {"stubborn"});
    child.expect("started");
    child.terminate();
    EXPECT_TRUE(reaped(child.pid()));
    EXPECT_EQ(child.wait(), 128 + SIGKILL);
}

TEST(Child, InterruptSignalsTheChildAndDoesNothingOnceItEnded) {
    Child child = start("child_staller");
    child.expect("started");
    child.interrupt();
    EXPECT_EQ(child.wait(), 128 + SIGINT);
    child.interrupt();
    child.terminate();
    EXPECT_EQ(child.wait(), 128 + SIGINT);
}

TEST(Child, DiscardedRunningChildIsTerminatedAndReaped) {
    pid_t pid;
    {
        Child child = start("child_staller");
        pid = child.pid();
        child.expect("started");
    }
    EXPECT_TRUE(reaped(pid));
}

TEST(Child, ExpectFailsWhenOutputEndsFirst) {
    Child child = start("child_early_exit");
    std::string program = fake_program("child_early_exit");
    try {
        child.expect({"SQL> ", "RMAN>"});
        ADD_FAILURE() << "expect returned";
    } catch (const DialogueError& e) {
        EXPECT_EQ(std::string(e.what()), program + " ended before \"SQL> \" or \"RMAN>\" appeared");
    }
    EXPECT_EQ(child.wait(), 3);
}

TEST(Child, ReadlineKeepsLineEndsAndIsEmptyOnlyAtTheEnd) {
    Child child = start("child_early_exit");
    EXPECT_EQ(child.readline(), "first line\n");
    EXPECT_EQ(child.readline(), "\n");
    EXPECT_EQ(child.readline(), "last without end");
    EXPECT_EQ(child.readline(), "");
    EXPECT_EQ(child.readline(), "");
    EXPECT_EQ(child.read(), "");
}

TEST(Child, SendlineRefusesLinesTheTerminalWouldAlterAndFailsOnceChildEnded) {
    Child child = start("child_prompter");
    child.expect("Password: ");
    for (std::string bad : {std::string(4096, 'p'), std::string("pass\nword"),
                            std::string("pass\x03word"), std::string("pass\rword")}) {
        try {
            child.sendline(bad);
            ADD_FAILURE() << "sent a bad line of " << bad.size() << " bytes";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()).find("pass"), std::string::npos) << e.what();
        }
    }
    child.sendline(std::string(4095, 'p'));  // nothing of the refused lines arrived
    child.expect("accepted 4095\n");
    child.sendline("exit");
    EXPECT_EQ(child.wait(), 0);
    try {
        child.sendline("late");
        ADD_FAILURE() << "sent to a child that ended";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Could not send a line to " + fake_program("child_prompter") + ": it has ended");
    }
}

// Interrupted system calls are resumed: a signal arriving every few milliseconds neither
// breaks a wait nor stretches or cuts its limit short.
TEST(Child, WaitsSurviveInterruptingSignals) {
    struct sigaction on_alarm {
    }, previous{};
    on_alarm.sa_handler = [](int) {};  // no SA_RESTART: every blocked call sees EINTR
    ::sigaction(SIGALRM, &on_alarm, &previous);
    itimerval every_2ms{{0, 2000}, {0, 2000}}, stop{};
    ::setitimer(ITIMER_REAL, &every_2ms, nullptr);

    Child flood = start("child_flooder", {"5", "END", "--checksum"});
    flood.expect("checksum ");
    std::string flooded(flood.before());
    expect_flood_intact(flooded, flood.readline());
    Child silent = start("child_staller");
    silent.expect("started\n");
    silent.set_inactivity_limit(300ms);
    EXPECT_THROW(silent.expect("never"), DialogueError);
    EXPECT_EQ(flood.wait(), 0);

    ::setitimer(ITIMER_REAL, &stop, nullptr);
    ::sigaction(SIGALRM, &previous, nullptr);
}

TEST(Child, TensOfMegabytesThroughExpect) {
    Child child = start("child_flooder", {"30", "RMAN> ", "--checksum"});
    child.expect("checksum ");
    std::string flood(child.before());
    expect_flood_intact(flood, child.readline());
    EXPECT_GE(flood.size(), 30u << 20);
    child.expect("RMAN> ");
    EXPECT_EQ(child.before(), "");
    EXPECT_EQ(child.wait(), 0);
}

// A match early in what was read is copied out; a late one takes the read output over. Line
// by line through a flood both happen many times, and the pieces still add up to the flood.
TEST(Child, MatchesLineByLineAddUpToTheOutput) {
    Child child = start("child_flooder", {"2", "RMAN> ", "--checksum"});
    std::string flood;
    while (child.expect({"\n", "checksum "}) == 0) (flood += child.before()) += child.after();
    flood += child.before();
    expect_flood_intact(flood, child.readline());
    child.expect("RMAN> ");
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(child.after(), "RMAN> ");  // a match outlives the wait
}

TEST(Child, TensOfMegabytesThroughRead) {
    Child child = start("child_flooder", {"30", "END", "--checksum"});
    std::string output = child.read();
    size_t sums = output.rfind("checksum ");
    ASSERT_NE(sums, std::string::npos);
    ASSERT_TRUE(output.ends_with("\nEND"));
    expect_flood_intact(std::string_view(output).substr(0, sums), output.substr(sums + 9));
}

TEST(Child, WaitIsNotHeldUpByUnreadOutputAndMirrorsIt) {
    TempDir dir;
    OutFile transcript = OutFile::create(dir.file("flood.out"));
    SpawnOptions options = test_options();
    options.logfile = &transcript;
    Child child = start("child_flooder", {"20", "END", "--checksum"}, options);
    EXPECT_EQ(child.wait(), 0);
    std::string output = read_text(transcript.path());
    size_t sums = output.rfind("checksum ");
    ASSERT_NE(sums, std::string::npos);
    EXPECT_TRUE(output.ends_with("\nEND"));
    expect_flood_intact(std::string_view(output).substr(0, sums), output.substr(sums + 9));
}

// An interrupted child is read while it stops: what it prints in its grace period reaches the
// transcript and stays for the caller. Run in a process of its own, since the signal stays
// recorded for the rest of the process.
TEST(ChildDeathTest, WhatAnInterruptedChildPrintsWhileItStopsIsKept) {
    TempDir dir;
    const std::string transcript_path = dir.file("transcript");
    EXPECT_EXIT(
        {
            interrupt::install();
            OutFile transcript = OutFile::create(transcript_path);
            SpawnOptions options = test_options();
            options.logfile = &transcript;
            Child child = Child::spawn({fake_program("child_finisher")}, options);
            child.expect("started");
            ::raise(SIGINT);
            try {
                child.expect("never printed");
            } catch (const interrupt::Interrupted&) {
                const bool kept = child.pending_output().ends_with("finishing 3\ndone\n");
                const bool mirrored = read_text(transcript_path).ends_with("finishing 3\ndone\n");
                std::_Exit(kept && mirrored ? 0 : 1);
            }
            std::_Exit(2);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pelicote::dialogue
