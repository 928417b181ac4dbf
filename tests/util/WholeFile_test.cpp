#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "TestSupport.h"
#include "util/Error.h"
#include "util/Interrupt.h"
#include "util/OutFile.h"

namespace pelicote {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    return names;
}

TEST(WholeFile, AppearsUnderItsNameOnlyWhenCommitted) {
    TempDir dir;
    const std::string path = dir.file("report.csv");
    {
        WholeFile file = WholeFile::create(path);
        file.out().write("half a rep");
        EXPECT_FALSE(fs::exists(path));
    }
    EXPECT_TRUE(names_in(dir.path()).empty()) << "an uncommitted file is removed";

    WholeFile file = WholeFile::create(path);
    file.out().write("JobID,PieceList\r\n");
    file.commit();
    EXPECT_EQ(testing::read_text(path), "JobID,PieceList\r\n");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"report.csv"});
}

TEST(WholeFile, AFolderThatCannotTakeItFailsAtCreation) {
    TempDir dir;
    EXPECT_THROW(WholeFile::create(dir.file("missing/report.csv")), Error);
}

// In a child process: the signal handlers and the pending signal stay with the process.
TEST(WholeFile, ASignalBeforeTheRenameLeavesNothing) {
    TempDir dir;
    const std::string path = dir.file("report.csv");
    EXPECT_EXIT(
        {
            interrupt::install();
            ::raise(SIGINT);
            int signal = 0;
            try {
                WholeFile file = WholeFile::create(path);
                file.out().write("JobID,PieceList\r\n");
                file.commit();
            } catch (const interrupt::Interrupted& interrupted) {
                signal = interrupted.signal;
            }
            std::exit(signal == SIGINT ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(names_in(dir.path()).empty());
}

}  // namespace
}  // namespace pelicote
