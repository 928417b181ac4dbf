// The installation's Temp folder, which holds the run lock and the working folders, may be
// writable by other accounts. What they plant there is neither used nor changed by a run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <map>

#include "SimSite.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using namespace pelicote::testing;

namespace {

SiteSource source_with_aged_pieces(const std::string& sid) {
    SiteSource s{.sid = sid, .instance_name = "inst_" + sid, .dbid = 1001};
    s.catalog_pieces = {{sid + "_keep", "2024-03-01 10:00:00"},
                        {sid + "_old1", "2024-03-01 10:00:00", "X"}};  // EXPIRED
    s.jobs = {{"811", {sid + "_keep", sid + "_old1"}}};
    return s;
}

// Every entry below `dir` (links not followed) with its content, or "<folder>" / "-> target".
std::map<std::string, std::string> snapshot(const std::string& dir) {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string path = entry.path().string();
        if (entry.is_symlink())
            found[path] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            found[path] = "<folder>";
        else
            found[path] = read_text(path);
    }
    return found;
}

// What another account leaves in a folder for a run to pick up: an Oracle home of its choosing
// and a listing of pieces to delete.
void plant_bait(const std::string& dir) {
    fs::create_directories(dir);
    write_text(dir + "/oraenv.txt", "ORCL1|/tmp/not-the-oracle-home|N\n");
    write_text(dir + "/QuennixHandles.csv", "x\r\ny\r\n1001,ORCL1\r\n900,ORCL1_keep\r\n");
}

TEST(SharedTemp, FoldersPlantedAtTheWorkingFoldersNameAreNeitherUsedNorChanged) {
    SimSite site({.sources = {source_with_aged_pieces("ORCL1")}});
    TempDir elsewhere;
    plant_bait(elsewhere.path());
    // For each of the coming seconds: another user's folder, open to all, at the first name, and
    // a link to a folder of the planter's at the next.
    const long now = static_cast<long>(std::time(nullptr));
    for (long t = now; t <= now + 30; ++t) {
        const std::string name = site.temp_dir() + "/Pelicote_" + std::to_string(t);
        plant_bait(name);
        for (const auto& entry : fs::recursive_directory_iterator(name))
            ASSERT_EQ(::chown(entry.path().c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(name.c_str(), 65534, 65534), 0);
        fs::permissions(name, fs::perms::all);
        fs::create_directory_symlink(elsewhere.path(), name + "_1");
    }
    const auto planted = snapshot(site.temp_dir());
    const auto linked = snapshot(elsewhere.path());

    ProcessResult result = site.run({"-f", site.write_argfile()});

    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_TRUE(contains(result.out, "Successfully completed source ORCL1\n")) << result.out;
    EXPECT_TRUE(contains(read_text(site.rman_scripts()), "ORCL1_old1"));
    EXPECT_TRUE(contains(read_text(site.log_file()), "_2\n")) << "the run's own folder";
    auto after = snapshot(site.temp_dir());
    after.erase(site.temp_dir() + "/Pelicote_" + site.instance() + ".lock");
    EXPECT_EQ(after, planted);
    EXPECT_EQ(snapshot(elsewhere.path()), linked);
}

TEST(SharedTemp, ALinkPlantedAtTheLocksPathIsRefusedAndItsTargetIsUnchanged) {
    SimSite site({.sources = {source_with_aged_pieces("ORCL1")}});
    TempDir other;
    const std::string victim = other.file("victim");
    write_text(victim, "a file the runner may write\n");
    const std::string lock = site.temp_dir() + "/Pelicote_" + site.instance() + ".lock";
    fs::create_symlink(victim, lock);

    ProcessResult result = site.run({"-f", site.write_argfile()});

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Refusing the lock file " + lock + ": it is a symbolic link\n");
    EXPECT_EQ(read_text(victim), "a file the runner may write\n");
    EXPECT_EQ(fs::read_symlink(lock), victim);
    EXPECT_FALSE(fs::exists(site.log_file()));
    EXPECT_TRUE(site.nexhold_requests().empty());
}

}  // namespace
