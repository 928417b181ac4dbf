#include "util/TextArena.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace pelicote {
namespace {

// Texts of every size the arena treats differently: empty, short, one larger than the first
// block, one that needs a block of its own, and enough short ones to fill several blocks, NUL
// bytes included.
std::vector<std::string> sample_texts() {
    std::vector<std::string> texts{"", "a", std::string("nul\0inside", 10), std::string(10000, 'K'),
                                   std::string(3 << 20, 'L')};
    for (int i = 0; i < 100000; ++i) texts.push_back("dv_sbt_" + std::to_string(i) + "_1_1_rman");
    texts.push_back(std::string(70000, 'M'));
    texts.push_back("last");
    return texts;
}

TEST(TextList, KeepsEveryTextExactlyThroughMovesAndAppends) {
    const auto texts = sample_texts();
    TextList first, second;
    for (size_t i = 0; i < texts.size(); ++i) (i % 2 ? second : first).push_back(texts[i]);
    TextList moved = std::move(first);
    {
        TextList doomed = std::move(second);
        moved.append(std::move(doomed));
    }  // the appended list's own object is gone; its bytes must live on in `moved`
    moved.push_back("after");

    ASSERT_EQ(moved.size(), texts.size() + 1);
    std::vector<std::string_view> read;
    std::vector<TextList::Ref> refs;
    for (auto it = moved.begin(); it != moved.end(); ++it)
        read.push_back(*it), refs.push_back(it.ref());
    ASSERT_EQ(read.size(), moved.size());
    const size_t half = (texts.size() + 1) / 2;
    for (size_t i = 0; i < texts.size(); ++i) {
        const size_t at = i % 2 ? half + i / 2 : i / 2;
        ASSERT_EQ(read[at], texts[i]) << "text " << i;
        ASSERT_EQ(moved.at(refs[at]), texts[i]) << "text " << i;
    }
    EXPECT_EQ(read.back(), "after");
    EXPECT_TRUE(first.empty());  // NOLINT(bugprone-use-after-move): a list moved from is empty
    EXPECT_EQ(first.begin(), first.end());
}

TEST(TextList, AppendsOntoAndFromAnEmptyList) {
    TextList list, other{"a", "b"};
    list.append(std::move(other));
    list.append(TextList());
    list.push_back("c");
    EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()),
              (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(other.empty());
}

TEST(TextList, ListsFromBracesAndEmpty) {
    const TextList list{"x,y", "", "x,y"};
    EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()),
              (std::vector<std::string>{"x,y", "", "x,y"}));
    EXPECT_TRUE(TextList().empty());
}

}  // namespace
}  // namespace pelicote
