#include "dialogue/Child.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "WinTestSupport.h"
#include "util/Interrupt.h"
#include "util/OutFile.h"
#include "util/Paths.h"
#include "util/WideText.h"

namespace pelicote::dialogue {
namespace {

using namespace std::chrono_literals;

// The folder of the test programs as Windows names it: a Linux path is on wine's drive Z:.
std::string programs_dir() {
    std::string dir = PELICOTE_WIN_PROGRAMS_DIR;
    if (dir.starts_with("/")) dir = "Z:" + dir;
    std::replace(dir.begin(), dir.end(), '/', '\\');
    return dir;
}

std::string program(const std::string& name) {
    return programs_dir() + "\\" + name + ".exe";
}

// Every wait in these tests gives up after 10 s without output, unless a test sets a short
// limit once the child is known to be running.
SpawnOptions test_options() {
    SpawnOptions options;
    options.inactivity_limit = 10s;
    return options;
}

Child start(const std::string& name, std::vector<std::string> args = {},
            SpawnOptions options = test_options()) {
    args.insert(args.begin(), program(name));
    return Child::spawn(args, std::move(options));
}

bool ends_within(int pid, std::chrono::milliseconds limit) {
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process) return true;  // gone, and its id with it
    bool ended = ::WaitForSingleObject(process, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
    ::CloseHandle(process);
    return ended;
}

bool running(int pid) {
    return !ends_within(pid, 0ms);
}

// Starts child_grandparent and returns the grandchild's id once the grandchild runs (its
// "started" and the grandparent's line come in either order).
int start_grandchild(Child& child) {
    int grandchild = 0;
    for (bool started = false; !started || grandchild == 0;) {
        if (child.expect({"grandchild ", "started"}) == 1)
            started = true;
        else
            grandchild = std::stoi(child.readline());
    }
    return grandchild;
}

// What child_show printed: its arguments and its environment.
struct Shown {
    std::string name;
    std::vector<std::string> args;
    std::set<std::string> env;
};

Shown parse_shown(const std::string& output) {
    Shown shown;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        auto value = [&](std::string_view key) {
            return line.substr(key.size(), line.size() - key.size() - 1);
        };
        if (line.starts_with("name [")) shown.name = value("name [");
        if (line.starts_with("arg [")) shown.args.push_back(value("arg ["));
        if (line.starts_with("env [")) shown.env.insert(value("env ["));
    }
    EXPECT_TRUE(output.ends_with("end\n")) << output;
    return shown;
}

// The program's C runtime writes text mode: its line ends arrive as "\r\n".
TEST(WindowsChild, PromptAndAnswerDialogue) {
    Child child = start("child_prompter");
    child.expect("Password: ");
    EXPECT_EQ(child.before(), "");
    child.sendline("s3cret pw");
    EXPECT_EQ(child.expect({"rejected", "accepted "}), 1u);
    EXPECT_EQ(child.readline(), "9\r\n");
    child.expect("SQL> ");
    child.sendline("two words");
    EXPECT_EQ(child.expect({"Bye", "SQL> "}), 1u);
    EXPECT_EQ(child.before(), "you said [two words]\r\n");
    child.sendline("exit");
    child.expect("Bye\r\n");
    EXPECT_EQ(child.wait(), 0);
}

// Far more is sent than the pipes hold while the child answers every line: the writes wait
// for room, the answers are read meanwhile, and nothing is lost or reordered.
TEST(WindowsChild, LinesSentFasterThanTheChildReadsAllArrive) {
    Child child = start("child_prompter");
    child.expect("Password: ");
    child.sendline("pw");
    const int lines = 150;
    for (int i = 0; i < lines; ++i) child.sendline(std::to_string(i) + std::string(4000, 'x'));
    child.sendline("exit");
    for (int i = 0; i < lines; ++i)
        child.expect("you said [" + std::to_string(i) + std::string(4000, 'x') + "]\r\n");
    child.expect("Bye\r\n");
    EXPECT_EQ(child.wait(), 0);
}

// What the child writes just before it ends is read by wait(), which mirrors it.
TEST(WindowsChild, WaitMirrorsTheLastOutputToTheTranscript) {
    testing::TempFolder dir;
    OutFile transcript = OutFile::create(dir.path() + "\\child.out");
    SpawnOptions options = test_options();
    options.logfile = &transcript;
    Child child = start("child_prompter", {}, options);
    child.expect("Password: ");
    child.sendline("Tiger#Secret99");
    child.expect("SQL> ");
    child.sendline("exit");
    EXPECT_EQ(child.wait(), 0);
    transcript.close();
    EXPECT_EQ(read_file(transcript.path()), "Password: accepted 14\r\nSQL> Bye\r\n");
}

TEST(WindowsChild, ArgumentsRoundTripThroughCommandLineToArgvW) {
    const std::vector<std::string> args = {
        "plain",
        "two words",
        "",
        "tab\there",
        "\"quoted\"",
        "in\"side",
        "trailing\\",
        "trailing two\\\\",
        "\\\\server\\share\\folder\\",
        "backslash then quote \\\"",
        "a\\\\\\\"b",
        "\\",
        " ",
        "%PATH% ^& | < > (x)",
        "Gr\xc3\xbc\xc3\x9f"
        "e \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",  // Grüße 日本 😀
    };
    Child child = start("child_show", args);
    Shown shown = parse_shown(child.read());
    EXPECT_EQ(shown.name, program("child_show"));
    ASSERT_EQ(shown.args.size(), args.size());
    for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(shown.args[i], args[i]) << "argument " << i;
}

// As programs under "C:\Program Files" are: named by their path, or found along a PATH whose
// entry may be quoted.
TEST(WindowsChild, ProgramInAFolderWithBlanksIsFoundAndNamedWhole) {
    testing::TempFolder dir;
    const std::string folder = dir.path() + "\\Program Files (x86)";
    std::filesystem::create_directory(paths::native(folder));
    std::filesystem::copy_file(paths::native(program("child_show")),
                               paths::native(folder + "\\show me.exe"));
    SpawnOptions options = test_options();
    options.env = Environment{{"PATH", "C:\\nonexistent;\"" + folder + "\""}};
    struct Case {
        std::string name;
        std::optional<Environment> env;
    } cases[] = {{folder + "\\show me.exe", {}}, {"show me", options.env}};
    for (const auto& c : cases) {
        options.env = c.env;
        Child child = Child::spawn({c.name, "an argument"}, options);
        Shown shown = parse_shown(child.read());
        EXPECT_EQ(shown.name, c.name);
        EXPECT_EQ(shown.args, std::vector<std::string>{"an argument"}) << c.name;
    }
}

// Wine adds variables of its own (SystemRoot, WINE...) to every environment; nothing of ours
// comes through.
TEST(WindowsChild, GivenEnvironmentIsTheWholeEnvironmentAndItsPathIsSearched) {
    ::SetEnvironmentVariableW(L"PELICOTE_DIALOGUE_TEST", L"ours");
    SpawnOptions options = test_options();
    const std::string path = "C:\\nonexistent;" + programs_dir();
    options.env = Environment{
        {"Path", path}, {"ORACLE_SID", "ORCL"}, {"NLS_LANG", "GERMAN_GERMANY.AL32UTF8 \xc3\xa4"}};
    Child child = Child::spawn({"child_show"}, options);  // found as child_show.exe
    auto env = parse_shown(child.read()).env;
    ::SetEnvironmentVariableW(L"PELICOTE_DIALOGUE_TEST", nullptr);
    for (std::string given : {"Path=" + path, std::string("ORACLE_SID=ORCL"),
                              std::string("NLS_LANG=GERMAN_GERMANY.AL32UTF8 \xc3\xa4")})
        EXPECT_TRUE(env.contains(given)) << given;
    for (const auto& variable : env) {
        EXPECT_FALSE(variable.starts_with("PELICOTE_DIALOGUE_TEST=")) << variable;
        bool is_path = ::_strnicmp(variable.c_str(), "PATH=", 5) == 0;
        EXPECT_TRUE(!is_path || variable == "Path=" + path) << variable;
    }
}

TEST(WindowsChild, WithoutEnvironmentTheChildInheritsOurs) {
    ::SetEnvironmentVariableW(L"PELICOTE_DIALOGUE_TEST", L"inherited value");
    Child child = start("child_show");
    auto env = parse_shown(child.read()).env;
    ::SetEnvironmentVariableW(L"PELICOTE_DIALOGUE_TEST", nullptr);
    EXPECT_TRUE(env.contains("PELICOTE_DIALOGUE_TEST=inherited value"));
}

// Only the child's own pipes pass to it, not another handle of ours that is inheritable.
TEST(WindowsChild, NoOtherInheritableHandleReachesTheChild) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE event = ::CreateEventW(&inheritable, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    Child child =
        start("child_show", {"--handle", std::to_string(reinterpret_cast<uintptr_t>(event))});
    EXPECT_EQ(child.read(), "handle closed\n");
    ::CloseHandle(event);
}

TEST(WindowsChild, SpawnFailureNamesProgramAndReason) {
    testing::TempFolder dir;
    const std::string batch = dir.path() + "\\tool.bat";
    std::ofstream(paths::native(batch)) << "@echo off\r\n";
    const std::string not_found = wide::system_message(ERROR_FILE_NOT_FOUND);
    struct Case {
        std::vector<std::string> argv;
        std::optional<Environment> env;
        std::string message;
    } cases[] = {
        {{"C:\\nonexistent\\prog.exe", "a"},
         {},
         "Could not start C:\\nonexistent\\prog.exe: " + not_found},
        // on our own PATH, but not on the one given
        {{"child_show"},
         Environment{{"PATH", "C:\\nonexistent"}},
         "Could not start child_show: " + not_found},
        {{"child_show"}, Environment{}, "Could not start child_show: " + not_found},
        {{batch}, {}, "Could not start " + batch + ": a batch file would run through cmd.exe"},
        {{program("child_show"), "bad \xff utf-8"},
         {},
         "Could not start " + program("child_show") + ": Text is not valid UTF-8: "},
        {{program("child_show")},
         Environment{{"A=B", "c"}},
         "Could not start " + program("child_show") +
             ": the environment variable \"A=B\" cannot be passed on"},
        {{}, {}, "Could not start a program: no program named"},
    };
    wchar_t our_path[32767];
    DWORD length = ::GetEnvironmentVariableW(L"PATH", our_path, 32767);
    ::SetEnvironmentVariableW(L"PATH", wide::from_utf8(programs_dir()).c_str());
    for (const auto& c : cases) {
        SpawnOptions options = test_options();
        options.env = c.env;
        try {
            Child::spawn(c.argv, options);
            ADD_FAILURE() << c.message;
        } catch (const Error& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with(c.message)) << e.what();
        }
    }
    ::SetEnvironmentVariableW(L"PATH", length ? our_path : nullptr);
}

// A wait given up on ends the child; later stops do nothing and do not fail.
TEST(WindowsChild, SilentChildIsGivenUpOnAndEnded) {
    const std::string staller = program("child_staller");
    struct Case {
        std::function<void(Child&)> wait;
        std::string message;
    } cases[] = {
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
        Child child = start("child_staller", {"stubborn"});
        child.expect("started\r\n");
        child.set_inactivity_limit(300ms);
        auto begun = std::chrono::steady_clock::now();
        try {
            c.wait(child);
            ADD_FAILURE() << c.message;
        } catch (const DialogueError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - begun, 2s) << c.message;
        EXPECT_FALSE(running(child.pid())) << c.message;
        EXPECT_FALSE(child.is_alive());
        child.interrupt();
        child.terminate();
    }
}

// A grandchild that ignores every console control event, whether the child is still there or
// has already ended, leaves with the child's job once a wait is given up or the handle goes.
TEST(WindowsChild, NothingOfTheJobOutlivesAStop) {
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
        const int grandchild = start_grandchild(child);
        ASSERT_TRUE(running(grandchild)) << c.mode;
        child.set_inactivity_limit(300ms);
        c.stop(child);
        EXPECT_TRUE(ends_within(grandchild, 2s)) << c.mode;
    }
}

// The job's end gives the status a SIGKILL gives on POSIX.
TEST(WindowsChild, TerminateEndsAChildThatIgnoresTheBreakKey) {
    Child child = start("child_staller", {"stubborn"});
    child.expect("started");
    child.terminate();
    EXPECT_FALSE(running(child.pid()));
    EXPECT_EQ(child.wait(), 137);
    child.interrupt();
}

// The first stop closes the child's input: a child that reads it sees the end and leaves.
TEST(WindowsChild, TerminateClosesTheInputFirst) {
    Child child = start("child_prompter");
    child.expect("Password: ");
    child.terminate();
    EXPECT_EQ(child.wait(), 2);  // the prompter's status at the end of its input
}

TEST(WindowsChild, ExpectFailsWhenOutputEndsFirstAndTheExitCodeIsKept) {
    Child child = start("child_early_exit");
    try {
        child.expect({"SQL> ", "RMAN>"});
        ADD_FAILURE() << "expect returned";
    } catch (const DialogueError& e) {
        EXPECT_EQ(std::string(e.what()),
                  program("child_early_exit") + " ended before \"SQL> \" or \"RMAN>\" appeared");
    }
    EXPECT_EQ(child.readline(), "first line\r\n");
    EXPECT_EQ(child.read(), "\r\nlast without end");
    EXPECT_EQ(child.wait(), 3);
}

// Ctrl+C at the run's console, while a wait is on, interrupts the wait: the child and its
// grandchild, both deaf to the break key, are ended and Interrupted is thrown within the
// interrupt's grace. In a process of its own, since the interruption stays for good.
TEST(WindowsChildDeathTest, CtrlCDuringAWaitEndsTheChildAndItsGrandchild) {
    auto interrupted_run = [] {
        // A console of its own to press Ctrl+C in; children started from here share it.
        ::FreeConsole();
        if (!::AllocConsole()) std::exit(10);
        interrupt::install();
        Child child = start("child_grandparent", {"stay"});
        const int grandchild = start_grandchild(child);
        std::thread press([] {
            std::this_thread::sleep_for(300ms);
            ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
        });
        auto begun = std::chrono::steady_clock::now();
        int status = 11;
        try {
            child.expect("never");
        } catch (const interrupt::Interrupted& interrupted) {
            bool quick = std::chrono::steady_clock::now() - begun < 4s;
            status = interrupted.signal != SIGINT    ? 12
                     : !quick                        ? 13
                     : !ends_within(child.pid(), 2s) ? 14
                     : !ends_within(grandchild, 2s)  ? 15
                                                     : 0;
        }
        press.join();
        std::exit(status);
    };
    EXPECT_EXIT(interrupted_run(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pelicote::dialogue
