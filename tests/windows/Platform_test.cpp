// What the program does differently on Windows in its files, its run lock, its login check and
// its loading of the Oracle client.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <windows.h>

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
#include "util/SharedLibrary.h"
#include "util/System.h"
#include "util/WideText.h"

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

TEST(WindowsRunLock, AHeldLockFileCannotBeDeleted) {
    TempFolder folder;
    const std::string path = paths::join(folder.path(), "Pelicote_inst.lock");
    ASSERT_EQ(lock_for_process(path), std::nullopt);
    EXPECT_FALSE(::DeleteFileW(paths::native(path).c_str()));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_TRUE(paths::is_regular_file(path));
}

TEST(WindowsFiles, AFolderBeyondTheAnsiCodePageIsSeenAsWritable) {
    TempFolder folder;
    const std::string reports = paths::join(folder.path(), "rapports \xC3\xA9\xE6\x97\xA5");
    ASSERT_TRUE(files::make_directory(reports));
    EXPECT_TRUE(files::may_write_in(reports));
    EXPECT_FALSE(files::may_write_in(paths::join(folder.path(), "missing \xC3\xA9")));
}

// The pipes to a child: only the user the program runs as may open them.
TEST(WindowsSecurity, TheOwnerOnlyDescriptorGrantsTheCurrentUserAlone) {
    SECURITY_ATTRIBUTES attributes{sizeof attributes, wide::owner_only_descriptor(), FALSE};
    HANDLE pipe = ::CreateNamedPipeW(L"\\\\.\\pipe\\pelicote-test-owner-only", PIPE_ACCESS_INBOUND,
                                     PIPE_TYPE_BYTE, 1, 512, 512, 0, &attributes);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(::GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(dacl, nullptr);
    EXPECT_EQ(dacl->AceCount, 1);
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(::GetAce(dacl, 0, reinterpret_cast<void**>(&ace)));
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    HANDLE token = nullptr;
    ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
    unsigned char user[256];
    DWORD size = sizeof user;
    ASSERT_TRUE(::GetTokenInformation(token, TokenUser, user, size, &size));
    EXPECT_TRUE(::EqualSid(&ace->SidStart, reinterpret_cast<TOKEN_USER*>(user)->User.Sid));
    ::CloseHandle(token);
    ::LocalFree(descriptor);
    ::CloseHandle(pipe);
}

// Text from the environment arrives as UTF-16 and leaves as UTF-8, whatever the ANSI code page.
TEST(WindowsSystem, EnvironmentVariablesAreReadAsUtf8) {
    ::SetEnvironmentVariableW(L"PELICOTE_TEST_HOME", L"C:\\Users\\J\u00fcrgen\\\u65e5");
    EXPECT_EQ(sys::environment_variable("PELICOTE_TEST_HOME"),
              "C:\\Users\\J\xC3\xBCrgen\\\xE6\x97\xA5");
    ::SetEnvironmentVariableW(L"PELICOTE_TEST_EMPTY", L"");
    EXPECT_EQ(sys::environment_variable("PELICOTE_TEST_EMPTY"), "");
    EXPECT_EQ(sys::environment_variable("PELICOTE_TEST_NOT_SET"), std::nullopt);
    const std::wstring long_value(5000, L'x');
    ::SetEnvironmentVariableW(L"PELICOTE_TEST_LONG", long_value.c_str());
    EXPECT_EQ(sys::environment_variable("PELICOTE_TEST_LONG"), std::string(5000, 'x'));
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

// A library given with its folder finds the libraries it needs there, even off PATH; one that
// is there but cannot load says why rather than passing for missing.
TEST(WindowsSharedLibrary, ALibraryLoadsWithTheLibrariesBesideItAndSaysWhyItCannot) {
    TempFolder home;
    const std::string libraries = testing::from_linux_path(PELICOTE_WIN_LIBRARIES_DIR);
    for (const char* name : {"needs_helper.dll", "helper.dll"})
        std::filesystem::copy_file(paths::native(paths::join(libraries, name)),
                                   paths::native(paths::join(home.path(), name)));
    const std::string path = paths::join(home.path(), "needs_helper.dll");
    const shared_library::Loaded loaded = shared_library::load(path);
    ASSERT_NE(loaded.handle, nullptr) << loaded.failure;
    shared_library::unload(loaded.handle);

    std::filesystem::remove(paths::native(paths::join(home.path(), "helper.dll")));
    const shared_library::Loaded broken = shared_library::load(path);
    EXPECT_EQ(broken.handle, nullptr);
    EXPECT_FALSE(broken.missing);
    EXPECT_NE(broken.failure.find("(error 126)"), std::string::npos) << broken.failure;

    const shared_library::Loaded absent =
        shared_library::load(paths::join(home.path(), "absent.dll"));
    EXPECT_EQ(absent.handle, nullptr);
    EXPECT_TRUE(absent.missing) << absent.failure;
    EXPECT_TRUE(shared_library::load("pelicote-no-such-library.dll").missing);
}

TEST(WindowsOracleClient, TheLibraryInTheHomeIsInItsBinFolder) {
    EXPECT_EQ(oci::library_in_home("C:\\app\\oracle\\product\\19c"),
              "C:\\app\\oracle\\product\\19c\\bin\\oci.dll");
    EXPECT_EQ(oci::system_library_names(), std::vector<std::string>{"oci.dll"});
}

}  // namespace
}  // namespace pelicote
