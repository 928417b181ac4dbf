#include "Pelicote/site/Installation.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "FakeTools.h"
#include "Pelicote/Version.h"
#include "TestSupport.h"
#include "util/Error.h"
#include "util/Log.h"
#include "util/RunLock.h"

namespace pelicote {
namespace {

using testing::install_fake;
using testing::read_records;
using testing::read_text;
using testing::TempDir;
using testing::write_text;
namespace fs = std::filesystem;

// `log` without its run's first record, which names the version, this process and the local
// time; a log without that record comes back marked so that no comparison can pass.
std::string without_start_record(const std::string& log) {
    static const std::regex start("INFO:__main__:Pelicote " + std::string(program_version()) +
                                  " started \\(pid " + std::to_string(::getpid()) +
                                  "\\) at \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d local time" +
                                  testing::TIME_MARK + "\n");
    std::smatch found;
    if (!std::regex_search(log, found, start)) return "(no start record)\n" + log;
    return found.prefix().str() + found.suffix().str();
}

// The installation's properties file of a made-up instance, removed with the instance's folder
// when the object goes. The shared parent folders stay: other tests' sites live beside it.
class PropertiesFile {
  public:
    explicit PropertiesFile(std::string instance) : instance_(std::move(instance)) {}
    ~PropertiesFile() {
        std::error_code ignored;
        fs::remove_all(folder(), ignored);
    }
    std::string path() const { return folder() + "/Nexhold/.properties"; }
    void write(const std::string& content) const {
        fs::create_directories(folder() + "/Nexhold");
        write_text(path(), content);
    }

  private:
    std::string folder() const { return "/etc/DravelinRegistry/Stellith/" + instance_; }
    std::string instance_;
};

std::string unique_instance() {
    static int counter = 0;
    return "Instancetest" + std::to_string(::getpid()) + "x" + std::to_string(++counter);
}

void reset_installation_settings() {
    for (std::string* setting : {&HOME_DIR, &LOG_DIR, &CORE_DIR, &TEMP_DIR, &QUENNIX, &NH_HOST,
                                 &NH_CLIENT, &WORKING_DIRECTORY, &JOB_RES_DIR})
        setting->clear();
}

class InstallationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_installation_settings();
        const char* path = std::getenv("PATH");
        old_path_ = path ? path : "";
        for (const auto& dir : {bin(), log_dir(), temp_dir()}) fs::create_directories(dir);
        ::setenv("PATH", (bin() + ":" + old_path_).c_str(), 1);
        properties_.write("NHHOSTNAME\tnh01\nNHCLIENTNAME client01\n");
    }
    void TearDown() override {
        log::close_log_file();
        reset_installation_settings();
        ::unsetenv("PELICOTE_TEST_MARK");
        ::setenv("PATH", old_path_.c_str(), 1);
    }

    std::string bin() const { return tmp_.file("bin"); }
    std::string log_dir() const { return tmp_.file("log"); }
    std::string temp_dir() const { return tmp_.file("temp"); }
    std::string job_results_dir() const { return tmp_.file("jobresults"); }
    std::string log_file() const { return log_dir() + "/Pelicote.log"; }
    std::string record() const { return tmp_.file("dravelin.jsonl"); }

    // Status output with every label, in order, and other lines around and between them.
    std::string status_output() const {
        return "Dravelin status of " + instance_ + "\n" +
               "Home Directory = /opt/a=b\n"
               "Version = 11.2\n"
               "Log Directory = " +
               log_dir() +
               "\n"
               "Core Directory =\t" +
               tmp_.file("core") +
               "//./ \n"
               "\n"
               "Temp Directory = " +
               temp_dir() +
               "\n"
               "Job Results Directory = " +
               job_results_dir() +
               "\n"
               "Service state = running\n";
    }

    // The output goes through a file, so that it may hold bytes that are not UTF-8.
    void install_dravelin(const std::string& output) const {
        write_text(tmp_.file("status.out"), output);
        install_fake(bin(), "dravelin", "fake_dravelin",
                     {{"output_file", tmp_.file("status.out")}, {"exit", 0}, {"record", record()}});
    }

    // Runs set_global_vars: the status of the ExitRequest it threw, if any, and what it printed.
    std::pair<std::optional<int>, std::string> set_global_vars_capturing() const {
        ::testing::internal::CaptureStdout();
        std::optional<int> status;
        try {
            set_global_vars(arguments());
        } catch (const ExitRequest& request) {
            status = request.status;
        }
        return {status, ::testing::internal::GetCapturedStdout()};
    }

    RunParameters arguments() const {
        RunParameters parameters;
        parameters.instance = instance_;
        return parameters;
    }

    TempDir tmp_;
    std::string instance_ = unique_instance();
    PropertiesFile properties_{instance_};
    std::string old_path_;
};

// The time stamps of the coming seconds, for folders that a run is about to name; enough of them
// for a loaded machine, where the run may take a while to get there.
std::vector<std::string> coming_time_stamps() {
    std::vector<std::string> stamps;
    const long long now = static_cast<long long>(std::time(nullptr));
    for (long long t = now; t <= now + 30; ++t) stamps.push_back(std::to_string(t));
    return stamps;
}

TEST_F(InstallationTest, DiscoversTheInstallationOpensTheLogAndCreatesTheFolders) {
    install_dravelin(status_output());
    write_text(log_file(), "INFO:__main__:an earlier run\n");
    ::setenv("PELICOTE_TEST_MARK", "inherited", 1);
    const long long before = static_cast<long long>(std::time(nullptr));

    set_global_vars(arguments());

    EXPECT_EQ(HOME_DIR, "b");
    EXPECT_EQ(LOG_DIR, log_dir());
    EXPECT_EQ(CORE_DIR, tmp_.file("core") + "//./");
    EXPECT_EQ(TEMP_DIR, temp_dir());
    EXPECT_EQ(QUENNIX, tmp_.file("core") + "/Fieldlet/Quennix");
    EXPECT_EQ(NH_HOST, "nh01");
    EXPECT_EQ(NH_CLIENT, "client01");

    const std::string prefix = temp_dir() + "/Pelicote_";
    ASSERT_EQ(WORKING_DIRECTORY.rfind(prefix, 0), 0u) << WORKING_DIRECTORY;
    const long long stamp = std::stoll(WORKING_DIRECTORY.substr(prefix.size()));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, static_cast<long long>(std::time(nullptr)));
    EXPECT_TRUE(fs::is_directory(WORKING_DIRECTORY));
    const std::string results_prefix = job_results_dir() + "/DV_JobResults/2/0/Pelicote/";
    ASSERT_EQ(JOB_RES_DIR.rfind(results_prefix, 0), 0u) << JOB_RES_DIR;
    EXPECT_LE(std::stoll(JOB_RES_DIR.substr(results_prefix.size())) - stamp, 1);
    EXPECT_TRUE(fs::is_directory(JOB_RES_DIR));

    EXPECT_EQ(without_start_record(read_text(log_file())),
              "INFO:__main__:an earlier run\n"
              "DEBUG:__main__:Establishing working directory as " +
                  WORKING_DIRECTORY +
                  "\n"
                  "DEBUG:__main__:Creating directory " +
                  WORKING_DIRECTORY + "\n");
    const auto runs = read_records(record());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["args"], nlohmann::json({"status", "-instance", instance_}));
    EXPECT_EQ(runs[0]["env"]["PELICOTE_TEST_MARK"], "inherited");
}

TEST(FindProperty, TakesTheRunAfterTheKeyAndExactlyOneWhitespaceCharacter) {
    struct Case {
        const char* content;
        std::optional<std::string> expected;
    } cases[] = {
        {"NHHOSTNAME\tnh01\n", "nh01"},
        {"NHHOSTNAME nh01", "nh01"},  // the run may reach the end of the file
        {"NHHOSTNAME  nh01\n", std::nullopt},
        {"NHHOSTNAME=nh01\n", std::nullopt},
        {"NHHOSTNAME\n", std::nullopt},
        {"NHHOSTNAME\nnh01\n", "nh01"},                   // a line end is whitespace too
        {"# old XNHHOSTNAME nh00\n", "nh00"},             // the key need not begin a word
        {"NHHOSTNAME  nh00\nNHHOSTNAME nh01\n", "nh01"},  // the first place that fits wins
        {"NHHOSTNAMES nh01\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_property(c.content, "NHHOSTNAME"), c.expected) << c.content;
}

// Every discovery failure ends the run with its message before the log exists.
TEST_F(InstallationTest, DiscoveryFailuresEndTheRunBeforeTheLogIsOpened) {
    const std::string all = status_output();
    const std::string log_label = "Log Directory = " + log_dir() + "\n";
    const std::string without_log = std::string(all).erase(all.find(log_label), log_label.size());
    const std::string log_first = log_label + without_log;
    std::string invalid = all;
    invalid.insert(invalid.find("Core Directory"), "caf\xC3(\n");
    struct Case {
        std::string status;
        std::string properties;
        std::string message;
    } cases[] = {
        {without_log, "NHHOSTNAME nh01 NHCLIENTNAME c1",
         "Could not find \"Log Directory =\" in the output of dravelin status"},
        {log_first, "NHHOSTNAME nh01 NHCLIENTNAME c1",
         "Could not find \"Log Directory =\" in the output of dravelin status"},
        {invalid, "NHHOSTNAME nh01 NHCLIENTNAME c1",
         "The output of dravelin status holds a line that is not valid UTF-8"},
        {all, "NHHOSTNAME nh01\nNHCLIENTNAME  c1\n",
         "Could not find NHCLIENTNAME in " + properties_.path()},
    };
    for (const auto& c : cases) {
        install_dravelin(c.status);
        properties_.write(c.properties);
        try {
            set_global_vars(arguments());
            ADD_FAILURE() << "no failure for " << c.message;
        } catch (const Error& failure) {
            EXPECT_EQ(failure.what(), c.message);
        }
        EXPECT_FALSE(fs::exists(log_file())) << c.message;
        EXPECT_TRUE(fs::is_empty(temp_dir())) << c.message;
    }
}

// Whatever stands at the working folder's name, a folder or a link to one, was not made by this
// run: it is passed over, and the run makes the next name its own.
TEST_F(InstallationTest, TheWorkingFolderIsAlwaysNewAndPrivateAndSoIsTheJobResultsFolder) {
    install_dravelin(status_output());
    const std::string elsewhere = tmp_.file("elsewhere");
    fs::create_directories(elsewhere);
    for (const auto& stamp : coming_time_stamps()) {
        const std::string name = temp_dir() + "/Pelicote_" + stamp;
        fs::create_directories(job_results_dir() + "/DV_JobResults/2/0/Pelicote/" + stamp);
        fs::create_directories(name);
        write_text(name + "/scratch", "kept");
        fs::create_directory_symlink(elsewhere, name + "_1");
    }

    set_global_vars(arguments());

    // Another run of the same second holds the first name: this run takes the next.
    ASSERT_TRUE(JOB_RES_DIR.ends_with("_2")) << JOB_RES_DIR;
    const std::string taken = JOB_RES_DIR.substr(0, JOB_RES_DIR.size() - 2);
    EXPECT_TRUE(fs::is_directory(taken));
    EXPECT_TRUE(fs::is_empty(JOB_RES_DIR));
    ASSERT_TRUE(WORKING_DIRECTORY.ends_with("_2")) << WORKING_DIRECTORY;
    const std::string planted = WORKING_DIRECTORY.substr(0, WORKING_DIRECTORY.size() - 2);
    EXPECT_EQ(testing::files_in(planted), std::vector<std::string>{"scratch"});
    EXPECT_EQ(read_text(planted + "/scratch"), "kept");
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_TRUE(fs::is_empty(WORKING_DIRECTORY));
    EXPECT_EQ(fs::status(WORKING_DIRECTORY).permissions(), fs::perms::owner_all);
    EXPECT_EQ(without_start_record(read_text(log_file())),
              "DEBUG:__main__:" + planted + " exists already; it is left alone\n" +
                  "DEBUG:__main__:" + planted + "_1 exists already; it is left alone\n" +
                  "DEBUG:__main__:Establishing working directory as " + WORKING_DIRECTORY +
                  "\nDEBUG:__main__:Creating directory " + WORKING_DIRECTORY + "\n");
}

// The message names the folder that could not be made, not the directory above it.
TEST_F(InstallationTest, AJobResultsFolderThatCannotBeMadeEndsTheRunNamingIt) {
    install_dravelin(status_output());
    fs::create_directories(job_results_dir() + "/DV_JobResults/2/0");
    write_text(job_results_dir() + "/DV_JobResults/2/0/Pelicote", "a file in the way");

    const auto [status, out] = set_global_vars_capturing();

    EXPECT_EQ(status, 1);
    EXPECT_EQ(out.rfind("Failed to create directory at " + job_results_dir() +
                            "/DV_JobResults/2/0/Pelicote/",
                        0),
              0u)
        << out;
    EXPECT_TRUE(out.ends_with(": Not a directory\n")) << out;
}

TEST_F(InstallationTest, AMissingTempFolderFailsAtTheRunLockBeforeAnyFolderIsMade) {
    fs::remove(temp_dir());
    install_dravelin(status_output());

    EXPECT_THROW(set_global_vars(arguments()), Error);

    EXPECT_FALSE(fs::exists(log_file()));
    EXPECT_FALSE(fs::exists(temp_dir()));
    EXPECT_FALSE(fs::exists(job_results_dir()));
}

TEST_F(InstallationTest, ASecondRunOnTheSameInstanceIsRefusedWhileTheFirstHoldsTheLock) {
    install_dravelin(status_output());
    // Another process holds the lock: a child that takes it and waits for its pipe to close.
    const std::string lock = temp_dir() + "/Pelicote_" + arguments().instance + ".lock";
    int ready[2], hold[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::close(hold[1]);
        const bool taken = !lock_for_process(lock);
        [[maybe_unused]] auto n = ::write(ready[1], taken ? "y" : "n", 1);
        char byte;
        n = ::read(hold[0], &byte, 1);
        ::_exit(0);
    }
    char taken = 0;
    ASSERT_EQ(::read(ready[0], &taken, 1), 1);
    ASSERT_EQ(taken, 'y');

    const auto [status, out] = set_global_vars_capturing();
    ::close(hold[1]);
    ::waitpid(holder, nullptr, 0);

    const std::string message = "Another Pelicote run (pid " + std::to_string(holder) +
                                ") is working on instance " + arguments().instance +
                                "; this run (pid " + std::to_string(::getpid()) + ") has stopped";
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, message + "\n");
    // Its one record, and no more: the log is closed behind it.
    EXPECT_EQ(read_text(log_file()), "ERROR:__main__:" + message + "\n");
    EXPECT_FALSE(log::log_file_open());
    std::vector<std::string> in_temp;
    for (const auto& entry : fs::directory_iterator(temp_dir()))
        in_temp.push_back(entry.path().string());
    EXPECT_EQ(in_temp, std::vector<std::string>{lock}) << "no working folder is made";
    // Once the holder has ended, the lock is free again.
    EXPECT_FALSE(lock_for_process(lock).has_value());
}

}  // namespace
}  // namespace pelicote
