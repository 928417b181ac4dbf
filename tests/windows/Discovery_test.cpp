#include "Pelicote/site/Discovery.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "Pelicote/site/Settings.h"
#include "WinTestSupport.h"
#include "util/Error.h"

namespace pelicote {
namespace {

using testing::reg_add;

const std::string ROOT = "SOFTWARE\\Dravelin Systems\\Stellith\\";

// An installation as the agent software registers it, under a name of the test's own.
void register_installation(const std::string& instance, const std::string& home) {
    const std::string key = ROOT + instance;
    reg_add(key + "\\Base", "dBASEHOME", home);
    reg_add(key + "\\Base", "dSTELLITHHOME", "C:\\Stellith\\Core");
    reg_add(key + "\\Base", "dSTELLITHTEMPDIR", "C:\\Stellith\\Temp");
    reg_add(key + "\\EventManager", "dEVLOGDIR", "C:\\Stellith\\Log");
    reg_add(key + "\\Nexhold", "sNHHOSTNAME", "nh01.example.com");
    reg_add(key + "\\Nexhold", "sNHCLIENTNAME", "dbhost01");
    reg_add(key + "\\Machines\\dbhost01", "dJOBRESULTSDIR", "C:\\Stellith\\JobResults");
}

std::string failure_of(const std::string& instance) {
    try {
        discover_installation(instance);
    } catch (const Error& failure) {
        return failure.what();
    }
    return "no failure";
}

TEST(WindowsDiscovery, ReadsEverySettingFromTheInstallationsKey) {
    register_installation("Instance001", "C:\\Program Files\\Dravelin\\Agent\\.\\");
    EXPECT_EQ(discover_installation("Instance001"), "C:\\Stellith\\JobResults");
    EXPECT_EQ(HOME_DIR, "C:\\Program Files\\Dravelin\\Agent\\.\\");  // as stored
    EXPECT_EQ(CORE_DIR, "C:\\Stellith\\Core");
    EXPECT_EQ(TEMP_DIR, "C:\\Stellith\\Temp");
    EXPECT_EQ(LOG_DIR, "C:\\Stellith\\Log");
    EXPECT_EQ(NH_HOST, "nh01.example.com");
    EXPECT_EQ(NH_CLIENT, "dbhost01");
    EXPECT_EQ(QUENNIX, "C:\\Program Files\\Dravelin\\Agent\\Quennix.exe");
}

TEST(WindowsDiscovery, KeepsTextBeyondTheAnsiCodePage) {
    register_installation("Instance002", "D:\\Agent \xC3\xBC\xE6\x97\xA5");
    discover_installation("Instance002");
    EXPECT_EQ(HOME_DIR, "D:\\Agent \xC3\xBC\xE6\x97\xA5");
    EXPECT_EQ(QUENNIX, "D:\\Agent \xC3\xBC\xE6\x97\xA5\\Quennix.exe");
}

// A value stored as REG_EXPAND_SZ (as installers write %ProgramData% paths) is expanded; a
// reference to a variable that is not set stays as written.
TEST(WindowsDiscovery, ExpandsTheVariablesOfAnExpandableValue) {
    register_installation("Instance007", "C:\\Agent");
    ::SetEnvironmentVariableW(L"PELICOTE_TEST_DATA", L"C:\\ProgramData \u00fc");
    reg_add(ROOT + "Instance007\\EventManager", "dEVLOGDIR",
            "%PELICOTE_TEST_DATA%\\Log\\%PELICOTE_TEST_UNSET%", "REG_EXPAND_SZ");
    discover_installation("Instance007");
    EXPECT_EQ(LOG_DIR, "C:\\ProgramData \xC3\xBC\\Log\\%PELICOTE_TEST_UNSET%");
}

TEST(WindowsDiscovery, NamesTheValueAndKeyThatCannotBeRead) {
    const std::string key = ROOT + "Instance003";
    reg_add(key + "\\Base", "dBASEHOME", "C:\\Agent");
    reg_add(key + "\\Base", "dSTELLITHHOME", "C:\\Core");
    EXPECT_EQ(failure_of("Instance003"),
              "Failed to obtain registry key dSTELLITHTEMPDIR at " + key + "\\Base");
    EXPECT_EQ(failure_of("NoSuchInstance"),
              "Failed to obtain registry key dBASEHOME at " + ROOT + "NoSuchInstance\\Base");
}

TEST(WindowsDiscovery, FailsWithoutAMachineUnderMachines) {
    register_installation("Instance004", "C:\\Agent");
    // A second installation whose Machines key is there but empty.
    const std::string key = ROOT + "Instance005";
    for (const auto& [sub, name] :
         std::vector<std::pair<std::string, std::string>>{{"Base", "dBASEHOME"},
                                                          {"Base", "dSTELLITHHOME"},
                                                          {"Base", "dSTELLITHTEMPDIR"},
                                                          {"EventManager", "dEVLOGDIR"},
                                                          {"Nexhold", "sNHHOSTNAME"},
                                                          {"Nexhold", "sNHCLIENTNAME"}})
        reg_add(key + "\\" + sub, name, "x");
    reg_add(key + "\\Machines");
    EXPECT_EQ(failure_of("Instance005"),
              "Failed to obtain the first subkey of registry key " + key + "\\Machines");
}

TEST(WindowsDiscovery, RefusesAnInstanceNameThatWouldLeaveItsKey) {
    register_installation("Instance006", "C:\\Agent");
    EXPECT_EQ(failure_of("..\\Stellith\\Instance006"),
              "Invalid installation instance name \"..\\Stellith\\Instance006\"");
    EXPECT_EQ(failure_of(""), "Invalid installation instance name \"\"");
}

}  // namespace
}  // namespace pelicote
