// The lines of two versions of a story source matched, and the compiler's items followed from the
// old script to the new one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "story_compiler.h"
#include "story_map.h"

namespace {

struct LinesCase {
    const char* name;
    const char* before;
    const char* after;
    std::vector<int> to;  // each old line's new line, 0 removed
};

class MatchLines : public ::testing::TestWithParam<LinesCase> {};

TEST_P(MatchLines, FollowsEachOldLine) {
    const LinesCase& c = GetParam();
    EXPECT_EQ(story::match_lines(c.before, c.after), c.to);
}

const LinesCase kLines[] = {
    {"same", "a\nb\nc\n", "a\nb\nc\n", {1, 2, 3}},
    {"added_above", "a\nb\nc\n", "x\na\nb\nc\n", {2, 3, 4}},
    {"removed", "a\nb\nc\n", "a\nc\n", {1, 0, 2}},
    {"changed_in_place", "a\nb\nc\n", "a\nB\nc\n", {1, 2, 3}},
    // Two lines replaced by one: the first is the changed line, the second is gone.
    {"two_into_one", "a\nb\nc\nd\n", "a\nX\nd\n", {1, 2, 0, 3}},
    {"moved_apart", "a\nb\nc\n", "a\nx\ny\nb\nc\n", {1, 4, 5}},
    // A line repeated: the diff keeps the order, so the later copy is matched to the later one.
    {"repeated_lines", "@page\nx\n@page\ny\n", "@page\ny\n", {1, 0, 0, 2}},
    {"everything_new", "a\nb\n", "x\ny\nz\n", {1, 2}},
    {"to_empty", "a\nb\n", "", {0, 0}},
    {"no_final_newline", "a\nb", "a\nb\nc", {1, 2}},
};

INSTANTIATE_TEST_SUITE_P(Lines, MatchLines, ::testing::ValuesIn(kLines),
                         [](const auto& info) { return std::string(info.param.name); });

story::CompiledStory compiled(const std::string& src) {
    auto r = story::compile(src, "t.story");
    EXPECT_TRUE(r.ok()) << (r.diagnostics.empty() ? "" : story::format(r.diagnostics[0]));
    return r.story;
}

// Where the old script's item at the first item of a line lies in the new one.
std::optional<uint32_t> moved(const std::vector<story::ItemRun>& runs, uint32_t offset) {
    for (const auto& r : runs)
        if (offset >= r.from && offset < r.to) return r.onto ? std::optional<uint32_t>(*r.onto + (offset - r.from)) : std::nullopt;
    ADD_FAILURE() << "no run holds " << offset;
    return std::nullopt;
}
uint32_t first_item_of_line(const story::CompiledStory& s, int line) {
    for (const auto& sp : s.spots)
        if (sp.line == line) return uint32_t(sp.offset);
    ADD_FAILURE() << "no item on line " << line;
    return 0;
}

const char* kStory =
    "@story_number 3\n"   // 1
    "あいう\n"             // 2
    "@page\n"             // 3
    "かきく\n"             // 4
    "@page\n"             // 5
    "さしす\n"             // 6
    "@page\n"             // 7
    "@end\n";             // 8

TEST(MapItems, FollowsLinesAndTheirColumns) {
    const std::string before = kStory;
    const auto old = compiled(before);
    // A page added above: every item moves by that page's bytes.
    const std::string added = "@story_number 3\nえお\n@page\n" + before.substr(before.find("あいう"));
    const auto now = compiled(added);
    const auto runs = story::map_items(before, old, added, now);
    EXPECT_EQ(moved(runs, first_item_of_line(old, 4)), first_item_of_line(now, 6));
    EXPECT_EQ(moved(runs, first_item_of_line(old, 6) + 2), first_item_of_line(now, 8) + 2) << "the second character";
    EXPECT_EQ(moved(runs, uint32_t(old.adv.size())), uint32_t(now.adv.size())) << "the end of the script";
    // The runs cover the old script in order, without gaps.
    uint32_t at = 0;
    for (const auto& r : runs) {
        EXPECT_EQ(r.from, at);
        at = r.to;
    }
    EXPECT_EQ(at, uint32_t(old.adv.size()) + 1);
}

TEST(MapItems, ARemovedLineIsGoneAndALineWithoutItemsTakesTheLineBefore) {
    const std::string before = kStory;
    const auto old = compiled(before);
    std::string removed = before;
    removed.erase(removed.find("かきく\n"), std::string("かきく\n").size());
    const auto a = compiled(removed);
    EXPECT_EQ(moved(story::map_items(before, old, removed, a), first_item_of_line(old, 4)), std::nullopt);
    // The page's line made a comment: the nearest line before with items is the page end of
    // line 3, from which no page starts; the item after it is taken.
    std::string commented = before;
    commented.replace(commented.find("かきく"), std::string("かきく").size(), "# かきく");
    const auto b = compiled(commented);
    EXPECT_EQ(moved(story::map_items(before, old, commented, b), first_item_of_line(old, 4)),
              first_item_of_line(b, 6));
    // A line shortened: an item past its end takes the line's last item.
    std::string shorter = before;
    shorter.replace(shorter.find("さしす"), std::string("さしす").size(), "さ");
    const auto c = compiled(shorter);
    EXPECT_EQ(moved(story::map_items(before, old, shorter, c), first_item_of_line(old, 6) + 4),
              first_item_of_line(c, 6));
}

}  // namespace
