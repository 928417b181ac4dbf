// The real pelicote.exe under wine, as far as a Windows host without an Oracle client takes it:
// the registry's installation, the log and folders, the authorization gate over WinHTTP against
// the fake Nexhold (a Linux program that wine starts), and the message for the missing oci.dll.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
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

TEST(WindowsEndToEnd, ARunReachesTheCatalogAndNamesTheMissingOracleClient) {
    TempFolder site("/tmp");
    const std::string root = site.path();
    for (const char* folder : {"Home", "Log", "Temp", "JobResults", "Reports", "OracleHome"})
        std::filesystem::create_directory(paths::native(paths::join(root, folder)));
    const int port = start_nexhold(site, "token-123");
    ASSERT_GT(port, 0) << "the fake Nexhold did not start";

    const std::string instance = "Instance" + std::to_string(sys::process_id());
    const std::string key = "SOFTWARE\\Dravelin Systems\\Stellith\\" + instance;
    reg_add(key + "\\Base", "dBASEHOME", paths::join(root, "Home"));
    reg_add(key + "\\Base", "dSTELLITHHOME", paths::join(root, "Home"));
    reg_add(key + "\\Base", "dSTELLITHTEMPDIR", paths::join(root, "Temp"));
    reg_add(key + "\\EventManager", "dEVLOGDIR", paths::join(root, "Log"));
    reg_add(key + "\\Nexhold", "sNHHOSTNAME", "127.0.0.1:" + std::to_string(port));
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
    for (const auto& entry :
         std::filesystem::directory_iterator(paths::native(paths::join(root, "Temp"))))
        EXPECT_FALSE(entry.is_directory()) << paths::utf8(entry.path());
}

}  // namespace
}  // namespace pelicote
