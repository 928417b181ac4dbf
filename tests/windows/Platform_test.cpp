// What the program does differently on Windows in its files, its run lock, its login check and
// its loading of the Oracle client.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "DBCredentials/Credentials.h"
#include "OraConn/OciLibrary.h"
#include "Pelicote/Gate.h"
#include "WinTestSupport.h"
#include "util/Error.h"
#include "util/Files.h"
#include "util/Log.h"
#include "util/OutFile.h"
#include "util/Paths.h"
#include "util/RunLock.h"
#include "util/System.h"

namespace pelicote {
namespace {

using namespace std::string_literals;

using testing::TempFolder;

TEST(WindowsFiles, WholeFileReplacesTheOldFileWithTheBytesAsWritten) {
    TempFolder folder;
    // A name beyond the ANSI code page, and CR LF and lone LF line ends that must stay as they are.
    const std::string path = paths::join(folder.path(), "report \xE6\x97\xA5.csv");
    const std::string bytes = "a,b\r\nc\nd\x00e"s;
    {
        OutFile old = OutFile::create(path);
        old.write("the old report, longer than the new one");
    }
    WholeFile file = WholeFile::create(path);
    file.out().write(bytes);
    file.commit();
    EXPECT_EQ(read_file(path), bytes);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(paths::native(folder.path())),
                            std::filesystem::directory_iterator()),
              1);  // no temporary file left beside it
}

TEST(WindowsFiles, AnUncommittedWholeFileLeavesNothing) {
    TempFolder folder;
    const std::string path = paths::join(folder.path(), "script.rman");
    {
        WholeFile file = WholeFile::create(path);
        file.out().write("DELETE");
    }
    EXPECT_TRUE(std::filesystem::is_empty(paths::native(folder.path())));
}

TEST(WindowsFiles, TheLogAppendsOneRecordPerLineWithoutCarriageReturns) {
    TempFolder folder;
    const std::string path = paths::join(folder.path(), "Pelicote.log");
    const log::Logger logger("__main__");
    for (int run = 0; run < 2; ++run) {
        log::open_log_file(path);
        logger.info("run " + std::to_string(run));
        log::close_log_file();
    }
    EXPECT_EQ(read_file(path), "INFO:__main__:run 0\nINFO:__main__:run 1\n");
}

TEST(WindowsRunLock, ASecondLockOnTheSameFileNamesTheHolder) {
    TempFolder folder;
    const std::string path = paths::join(folder.path(), "Pelicote_inst.lock");
    EXPECT_EQ(lock_for_process(path), std::nullopt);
    // Locks belong to the open file, so a second open in this process is refused like another
    // process would be, and reads the id the first one wrote.
    EXPECT_EQ(lock_for_process(path), sys::process_id());
}

// The working folder: made new, or not at all, and usable by the user who made it.
TEST(WindowsFiles, APrivateFolderIsMadeOnlyWhereNothingStands) {
    TempFolder folder;
    const std::string path = paths::join(folder.path(), "Pelicote_1");
    ASSERT_TRUE(files::make_private_directory(path));
    OutFile::create(paths::join(path, "oraenv.txt")).write("ORCL|C:\\oracle|N\n");
    EXPECT_EQ(read_file(paths::join(path, "oraenv.txt")), "ORCL|C:\\oracle|N\n");
    errno = 0;
    EXPECT_FALSE(files::make_private_directory(path));
    EXPECT_EQ(errno, EEXIST);
}

TEST(WindowsGate, TheLoginNameIsNotChecked) {
    ::_putenv_s("LOGNAME", "someone");
    ::_putenv_s("USERNAME", "Administrator");
    EXPECT_EQ(login_refusal(), std::nullopt);
}

TEST(WindowsOracleEnvironment, TnspingAndRmanGetTheHomesBinFolderAndTheSystemRoot) {
    ::_putenv_s("SystemRoot", "C:\\windows");
    ::_putenv_s("ORACLE_BASE", "C:\\other");
    const auto env = oracle_environment("C:\\app\\db19", "ORCL", "C:\\windows\\system32;C:\\bin");
    const dialogue::Environment expected{
        {"PATH", "C:\\app\\db19\\bin;C:\\windows\\system32;C:\\bin"},
        {"ORACLE_SID", "ORCL"},
        {"ORACLE_HOME", "C:\\app\\db19"},
        {"SystemRoot", "C:\\windows"}};
    EXPECT_EQ(env, expected);
}

TEST(WindowsOracleClient, AMissingClientNamesWhereItWasSoughtAndWhatToSet) {
    try {
        oci::OciLibrary::load(std::string("C:\\no-oracle-home"), {"pelicote-no-such-oci.dll"});
        FAIL() << "a library loaded";
    } catch (const Error& failure) {
        const std::string message = failure.what();
        EXPECT_NE(message.find("tried C:\\no-oracle-home\\bin\\oci.dll, pelicote-no-such-oci.dll"),
                  std::string::npos)
            << message;
        EXPECT_NE(message.find("%ORACLE_HOME%\\bin\\oci.dll"), std::string::npos) << message;
        EXPECT_NE(message.find("add its folder to PATH"), std::string::npos) << message;
    }
}

TEST(WindowsOracleClient, TheLibraryInTheHomeIsInItsBinFolder) {
    EXPECT_EQ(oci::library_in_home("C:\\app\\oracle\\product\\19c"),
              "C:\\app\\oracle\\product\\19c\\bin\\oci.dll");
    EXPECT_EQ(oci::system_library_names(), std::vector<std::string>{"oci.dll"});
}

}  // namespace
}  // namespace pelicote
