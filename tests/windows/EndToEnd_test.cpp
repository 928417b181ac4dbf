// The real pelicote.exe under wine, as far as a Windows host without an Oracle client takes it:
// the registry's installation, the log and folders, the authorization gate over WinHTTP against
// the fake Nexhold (a Linux program that wine starts), and the message for the missing oci.dll.
// winsock2.h must come before windows.h.
#include <winsock2.h>
//
#include <gtest/gtest.h>
#include <stdlib.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "WinTestSupport.h"
#include "util/OutFile.h"
#include "util/Paths.h"
#include "util/System.h"
#include "util/WideText.h"

namespace pelicote {
namespace {

using namespace testing;
using nlohmann::json;

const std::string FAKES = std::string(PELICOTE_LINUX_BUILD_DIR) + "/fakes";

void write(const std::string& path, const std::string& text) {
    OutFile file = OutFile::create(path);
    file.write(text);
}

// The fake Nexhold, ending by itself after 10 s; its port once it listens.
int start_nexhold(const TempFolder& folder, const std::string& token) {
    const json config = {{"port_file", folder.linux_path() + "/port"},
                         {"record", folder.linux_path() + "/requests"},
                         {"token", token},
                         {"lifetime_s", 10}};
    write(paths::join(folder.path(), "nexhold.json"), config.dump());
    const std::wstring program = wide::from_utf8(from_linux_path(FAKES + "/fake_nexhold"));
    // wine hands the Linux program the Linux path of its configuration as it is.
    if (!start_program(program, {wide::from_utf8(folder.linux_path() + "/nexhold.json")})) return 0;
    const std::string port_file = paths::join(folder.path(), "port");
    for (int i = 0; i < 200 && !paths::is_regular_file(port_file); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return paths::is_regular_file(port_file) ? std::stoi(read_file(port_file)) : 0;
}

// An installation in the registry whose folders are below `root` and whose Nexhold is at
// `nexhold`, with a token file and an arguments file for a report run; returns the arguments
// file's path.
std::string lay_out_installation(const std::string& root, const std::string& instance,
                                 const std::string& nexhold) {
    for (const char* folder : {"Home", "Log", "Temp", "JobResults", "Reports", "OracleHome"})
        std::filesystem::create_directory(paths::native(paths::join(root, folder)));
    const std::string key = "SOFTWARE\\Dravelin Systems\\Stellith\\" + instance;
    reg_add(key + "\\Base", "dBASEHOME", paths::join(root, "Home"));
    reg_add(key + "\\Base", "dSTELLITHHOME", paths::join(root, "Home"));
    reg_add(key + "\\Base", "dSTELLITHTEMPDIR", paths::join(root, "Temp"));
    reg_add(key + "\\EventManager", "dEVLOGDIR", paths::join(root, "Log"));
    reg_add(key + "\\Nexhold", "sNHHOSTNAME", nexhold);
    reg_add(key + "\\Nexhold", "sNHCLIENTNAME", "dbhost01_client");
    reg_add(key + "\\Machines\\dbhost01", "dJOBRESULTSDIR", paths::join(root, "JobResults"));

    write(paths::join(root, "token.txt"), "token-123\r\n");
    const std::string argfile = paths::join(root, "pelicote.ini");
    write(argfile, "[Options]\nauthtoken = " + paths::join(root, "token.txt") +
                       "\nagent = J_ORACLE\ninstance = " + instance +
                       "\nprune = false\noutputdirectory = " + paths::join(root, "Reports") +
                       "\nfromdate = 01/01/2020 00:00:00\ntodate = 12/31/2030 23:59:59\n"
                       "catalog = rman/secret@dbhost01:1521/CATDB\n\n[Sources]\n"
                       "orcl = sys/secret@dbhost01:1521/ORCL\n");
    ::_putenv_s("ORACLE_HOME", paths::join(root, "OracleHome").c_str());
    return argfile;
}

// What a run leaves in its Temp folder: its lock file, no working folder.
void expect_no_working_folder(const std::string& root) {
    for (const auto& entry :
         std::filesystem::directory_iterator(paths::native(paths::join(root, "Temp"))))
        EXPECT_FALSE(entry.is_directory()) << paths::utf8(entry.path());
}

TEST(WindowsEndToEnd, ARunReachesTheCatalogAndNamesTheMissingOracleClient) {
    TempFolder site("/tmp");
    const std::string root = site.path();
    const int port = start_nexhold(site, "token-123");
    ASSERT_GT(port, 0) << "the fake Nexhold did not start";
    const std::string instance = "Instance" + std::to_string(sys::process_id());
    const std::string argfile =
        lay_out_installation(root, instance, "127.0.0.1:" + std::to_string(port));

    const Captured run = run_captured(wide::from_utf8(from_linux_path(PELICOTE_WINDOWS_BINARY)),
                                      {L"-f", wide::from_utf8(argfile)});
    EXPECT_EQ(run.code, 1) << run.output;
    const std::string oci = paths::join(paths::join(root, "OracleHome"), "bin\\oci.dll");
    EXPECT_NE(run.output.find("Could not load the Oracle client library (tried " + oci),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("secret"), std::string::npos) << run.output;

    const std::string log = read_file(paths::join(root, "Log\\Pelicote.log"));
    EXPECT_EQ(log.rfind("INFO:__main__:Pelicote ", 0), 0) << log;
    EXPECT_NE(log.find("Pelicote finished with status 1 (pid "), std::string::npos) << log;
    EXPECT_EQ(log.find('\r'), std::string::npos) << "records end in a bare line feed";
    EXPECT_EQ(log.find("token-123"), std::string::npos) << log;
    // The gate asked the Nexhold with the token, through WinHTTP.
    const std::string requests = read_file(paths::join(root, "requests"));
    EXPECT_NE(requests.find("\"authtoken\":\"token-123\""), std::string::npos) << requests;
    EXPECT_NE(requests.find("/webconsole/api/User"), std::string::npos) << requests;
    // The run's job-results folder stays; its working folder does not (the lock file may).
    EXPECT_TRUE(
        paths::is_directory(paths::join(root, "JobResults\\DV_JobResults\\2\\0\\Pelicote")));
    expect_no_working_folder(root);
}

BOOL WINAPI survive_control(DWORD) {
    return TRUE;
}

// A Nexhold that takes the connection and never answers: the run waits at the authorization
// gate until Ctrl+C at its console ends it with 130, after its clean-up, long before the
// request's own time limit. In a process of its own with a console of its own, which the run
// shares.
TEST(WindowsEndToEndDeathTest, CtrlCDuringAStalledRequestEndsTheRunWith130AfterItsCleanUp) {
    auto interrupted_run = [] {
        ::FreeConsole();
        if (!::AllocConsole() || !::SetConsoleCtrlHandler(survive_control, TRUE)) std::exit(10);
        const LoopbackListener nexhold = listen_on_loopback();
        const auto silent = static_cast<SOCKET>(nexhold.socket);
        TempFolder site;
        const std::string root = site.path();
        const std::string argfile =
            lay_out_installation(root, "Instancestall" + std::to_string(sys::process_id()),
                                 "127.0.0.1:" + std::to_string(nexhold.port));
        std::wstring line = L"\"" + wide::from_utf8(from_linux_path(PELICOTE_WINDOWS_BINARY)) +
                            L"\" -f \"" + wide::from_utf8(argfile) + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION run{};
        if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &startup, &run))
            std::exit(12);
        // The gate's request has reached the Nexhold once a connection waits to be accepted.
        fd_set calling;
        FD_ZERO(&calling);
        FD_SET(silent, &calling);
        timeval limit{30, 0};
        if (::select(0, &calling, nullptr, nullptr, &limit) != 1) std::exit(13);
        const auto pressed = std::chrono::steady_clock::now();
        ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
        if (::WaitForSingleObject(run.hProcess, 20'000) != WAIT_OBJECT_0) {
            ::TerminateProcess(run.hProcess, 1);
            std::exit(14);
        }
        if (std::chrono::steady_clock::now() - pressed > std::chrono::seconds(10)) std::exit(15);
        DWORD code = 0;
        ::GetExitCodeProcess(run.hProcess, &code);
        if (code != 130) std::exit(16);
        const std::string log = read_file(paths::join(root, "Log\\Pelicote.log"));
        if (log.find("Interrupted by signal 2 while ") == std::string::npos ||
            log.find("Pelicote finished with status 130 (pid ") == std::string::npos)
            std::exit(17);
        expect_no_working_folder(root);
        std::exit(::testing::Test::HasFailure() ? 18 : 0);
    };
    EXPECT_EXIT(interrupted_run(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pelicote
