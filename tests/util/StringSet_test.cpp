#include "util/StringSet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelicote {
namespace {

TEST(StringSet, MatchesExactBytesOnly) {
    const std::vector<std::string> list{"df_a2", "df_c1", "df_c1", "", "x,y"};
    const StringSet set(list);
    for (const char* member : {"df_a2", "df_c1", "", "x,y"})
        EXPECT_TRUE(set.contains(member)) << member;
    for (const char* other : {"DF_A2", "df_a2 ", " df_a2", "df_a", "x"})
        EXPECT_FALSE(set.contains(other)) << other;
    EXPECT_FALSE(StringSet(std::vector<std::string>{}).contains(""));
}

// Enough strings that many share slots; every member must still be found and no other string.
TEST(StringSet, FindsEveryMemberOfALargeList) {
    std::vector<std::string> list;
    for (int i = 0; i < 50000; ++i) list.push_back("piece_" + std::to_string(i * 2));
    const StringSet set(list);
    int found = 0, strays = 0;
    for (int i = 0; i < 100000; ++i) {
        bool in = set.contains("piece_" + std::to_string(i));
        (i % 2 == 0 ? found : strays) += in ? 1 : 0;
    }
    EXPECT_EQ(found, 50000);
    EXPECT_EQ(strays, 0);
}

}  // namespace
}  // namespace pelicote
