#include "util/StringSet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/TextArena.h"

namespace pelicote {
namespace {

TEST(StringSet, MatchesExactBytesOnly) {
    const std::vector<std::string_view> views{"df_a2", "df_c1", "df_c1", "", "x,y"};
    const TextList list{"df_a2", "df_c1", "df_c1", "", "x,y"};
    for (const StringSet& set : {StringSet(views), StringSet(list)}) {
        for (const char* member : {"df_a2", "df_c1", "", "x,y"})
            EXPECT_TRUE(set.contains(member)) << member;
        for (const char* other : {"DF_A2", "df_a2 ", " df_a2", "df_a", "x"})
            EXPECT_FALSE(set.contains(other)) << other;
    }
    EXPECT_FALSE(StringSet(std::vector<std::string_view>{}).contains(""));
}

// Enough strings that many share slots; every member must still be found and no other string,
// one by one and in batches alike.
TEST(StringSet, FindsEveryMemberOfALargeList) {
    TextList list, queries;
    for (int i = 0; i <= 50000; ++i) list.push_back("piece_" + std::to_string(i * 2));
    for (int i = 0; i < 100001; ++i) queries.push_back("piece_" + std::to_string(i));
    const StringSet set(list);
    const std::vector<std::string_view> asked(queries.begin(), queries.end());
    std::vector<char> found;
    set.contains_each(asked, found);
    ASSERT_EQ(found.size(), asked.size());
    for (size_t i = 0; i < asked.size(); ++i) {
        ASSERT_EQ(set.contains(asked[i]), i % 2 == 0) << asked[i];
        ASSERT_EQ(found[i] != 0, i % 2 == 0) << asked[i];
    }
}

}  // namespace
}  // namespace pelicote
