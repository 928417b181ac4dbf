#include "util/Paths.h"

#include <gtest/gtest.h>

namespace pelicote {
namespace {

using platform::Os;

TEST(Paths, NormalizeOnEachPlatform) {
    const struct {
        Os os;
        const char* path;
        const char* normal;
    } cases[] = {
        {Os::Linux, "", "."},
        {Os::Linux, "/opt//backup/./Base/", "/opt/backup/Base"},
        {Os::Linux, "/work/Temp/../JobResults", "/work/JobResults"},
        {Os::Linux, "/..", "/"},
        {Os::Linux, "../a/../../b", "../../b"},
        {Os::Linux, "a\\b/c", "a\\b/c"},
        {Os::Aix, "/usr//lpp/./x/", "/usr/lpp/x"},
        {Os::Windows, "C:\\Program Files\\\\Base\\.\\", "C:\\Program Files\\Base"},
        {Os::Windows, "C:/Temp/../Logs", "C:\\Logs"},
        {Os::Windows, "C:\\..", "C:\\"},
        {Os::Windows, "C:rel\\..\\x", "C:x"},
        {Os::Windows, "\\share/x", "\\share\\x"},
        {Os::Windows, "a/b\\..\\c", "a\\c"},
    };
    for (const auto& c : cases) EXPECT_EQ(paths::normalize_for(c.os, c.path), c.normal) << c.path;
}

TEST(Paths, JoinOnEachPlatform) {
    EXPECT_EQ(paths::join_for(Os::Linux, "/opt/Base", "libobk.so"), "/opt/Base/libobk.so");
    EXPECT_EQ(paths::join_for(Os::Linux, "/opt/Base/", "/etc/x"), "/etc/x");
    EXPECT_EQ(paths::join_for(Os::Linux, "", "x"), "x");
    EXPECT_EQ(paths::join_for(Os::Windows, "C:\\Base", "Temp"), "C:\\Base\\Temp");
    EXPECT_EQ(paths::join_for(Os::Windows, "C:\\Base\\", "Temp"), "C:\\Base\\Temp");
    EXPECT_EQ(paths::join_for(Os::Windows, "C:/Base/", "Temp"), "C:/Base/Temp");
    EXPECT_EQ(paths::join_for(Os::Windows, "C:\\Base", "D:\\Other"), "D:\\Other");
    EXPECT_EQ(paths::join_for(Os::Windows, "C:\\Base", "\\Other"), "\\Other");
}

}  // namespace
}  // namespace pelicote
