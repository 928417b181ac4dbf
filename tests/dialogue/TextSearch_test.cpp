#include "dialogue/TextSearch.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pelicote::dialogue {
namespace {

struct SearchCase {
    const char* name;
    std::vector<std::string> texts;
    std::vector<std::string> chunks;  // the output as it arrives
    std::optional<size_t> index;      // expected match, if any
    size_t position;
};

// Feeds the chunks one by one, searching after each, as a wait does.
std::optional<TextMatch> search_stream(const SearchCase& c) {
    std::string data;
    for (const auto& chunk : c.chunks) {
        size_t searched = data.size();
        data += chunk;
        if (auto match = find_first(data, c.texts, searched)) return match;
    }
    return std::nullopt;
}

const SearchCase CASES[] = {
    {"one text", {"RMAN>"}, {"Recovery Manager\nRMAN> "}, 0, 17},
    {"later text occurs first", {"ERROR", "end-of-file"}, {"x end-of-file ERROR"}, 1, 2},
    {"tie goes to the earlier text", {"connect", "conn"}, {"connected"}, 0, 0},
    {"tie, shorter text first", {"conn", "connect"}, {"connected"}, 0, 0},
    {"earliest start wins over earliest end", {"long text here", "text"}, {"long text here"}, 0, 0},
    {"a text complete now is not held back",
     {"long text here", "text"},
     {"long text", " here"},
     1,
     5},
    {"across two chunks", {"RMAN>"}, {"xxRM", "AN> "}, 0, 2},
    {"across three chunks", {"end-of-file"}, {"...end", "-of", "-file"}, 0, 3},
    {"several texts across chunks", {"BBB", "A"}, {"xxBB", "B A"}, 0, 2},
    {"self-overlapping text", {"aab"}, {"aaa", "ab"}, 0, 2},
    {"not yet there", {"ORA-01017"}, {"ORA-0101", "8 ORA-0101"}, std::nullopt, 0},
    {"empty text matches at once", {"x", ""}, {"abc"}, 1, 0},
    {"only first occurrence", {"ab"}, {"ab ab", " ab"}, 0, 0},
    // Many near misses, then the match.
    {"near misses", {"ab>"}, {std::string(3000, '>') + "b>ab>"}, 0, 3002},
    {"near misses, no match", {"ab>"}, {std::string(3000, '>'), "b>"}, std::nullopt, 0},
};

TEST(FindFirst, FindsEarliestOccurrenceInArrivingOutput) {
    for (const auto& c : CASES) {
        auto match = search_stream(c);
        ASSERT_EQ(match.has_value(), c.index.has_value()) << c.name;
        if (!match) continue;
        EXPECT_EQ(match->index, *c.index) << c.name;
        EXPECT_EQ(match->position, c.position) << c.name;
        EXPECT_EQ(match->length, c.texts[*c.index].size()) << c.name;
    }
}

// Output arriving one byte at a time must give the same answer as all at once.
TEST(FindFirst, ByteByByteArrivalAgreesWithWholeOutput) {
    const std::string output = "connecting... ORA-0101 retry ORA-01017: invalid; connected";
    const std::vector<std::string> texts = {"connected", "ORA-01017", "invalid"};
    auto expected = find_first(output, texts);
    ASSERT_TRUE(expected);
    std::optional<TextMatch> got;
    for (size_t n = 1; n <= output.size() && !got; ++n)
        got = find_first(output.substr(0, n), texts, n - 1);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->index, 1u);
    EXPECT_EQ(got->index, expected->index);
    EXPECT_EQ(got->position, expected->position);
}

}  // namespace
}  // namespace pelicote::dialogue
