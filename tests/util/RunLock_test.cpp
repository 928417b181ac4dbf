#include "util/RunLock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "TestSupport.h"
#include "util/Error.h"

namespace pelicote {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;
namespace fs = std::filesystem;

// The lock lives where other accounts can plant things. Whatever stands at its path that is not
// a plain file of ours with one name is refused, and neither it nor what it leads to changes.
TEST(RunLock, RefusesAnythingButAPlainFileOfOursAndChangesNothing) {
    TempDir dir;
    const std::string lock = dir.file("Pelicote_X.lock");
    const std::string target = dir.file("target");
    const struct {
        const char* what;
        std::function<void()> plant;
        std::string message;
    } cases[] = {
        {"link", [&] { fs::create_symlink(target, lock); },
         "Refusing the lock file " + lock + ": it is a symbolic link"},
        {"dangling link", [&] { fs::create_symlink(dir.file("none"), lock); },
         "Refusing the lock file " + lock + ": it is a symbolic link"},
        {"hard link", [&] { fs::create_hard_link(target, lock); },
         "Refusing the lock file " + lock + ": it has more than one name (a hard link)"},
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0666), 0); },
         "Refusing the lock file " + lock + ": it is not a regular file"},
        {"folder", [&] { fs::create_directory(lock); },
         "Could not open " + lock + ": Is a directory"},
        // Last, so that the file it leaves can be looked at after the loop.
        {"another user's file",
         [&] {
             write_text(lock, "4242\n");
             ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
         },
         "Refusing the lock file " + lock + ": it belongs to another user"},
    };
    const bool root = ::geteuid() == 0;  // only root can give a file to another user
    for (const auto& c : cases) {
        if (!root && c.what == std::string("another user's file")) continue;
        fs::remove_all(lock);
        write_text(target, "precious\n");
        c.plant();
        try {
            lock_for_process(lock);
            ADD_FAILURE() << c.what << ": taken";
        } catch (const Error& failure) {
            EXPECT_EQ(failure.what(), c.message) << c.what;
        }
        EXPECT_EQ(read_text(target), "precious\n") << c.what;
    }
    if (root) {
        EXPECT_EQ(read_text(lock), "4242\n");
    }

    // A lock file of our own is taken: private to us, holding our pid.
    fs::remove(lock);
    EXPECT_FALSE(lock_for_process(lock).has_value());
    EXPECT_EQ(fs::status(lock).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read_text(lock), std::to_string(::getpid()) + "\n");
}

}  // namespace
}  // namespace pelicote
