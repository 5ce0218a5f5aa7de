// The set layout: where the compiled text lands on the player's 30 x 4 grid, read back from the
// bytes the way the interpreter moves the text position.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sjis.h"
#include "story/story_code.h"
#include "story_compiler.h"
#include "support/story_screen.h"

namespace {

using testing_support::Lines;
using testing_support::screen;
using testing_support::broken_lines;
using testing_support::utf8;

story::CompileResult build(const std::string& body) {
    return story::compile("@story_number 1\n" + body, "t.story", true);
}

// The screen lines of a body of text, which ends with a page end.
Lines lines_of(const std::string& body, int number = 7) {
    auto r = build(body + "@page\n@end\n");
    EXPECT_TRUE(r.ok()) << (r.diagnostics.empty() ? "" : story::format(r.diagnostics[0]));
    for (const auto& d : r.diagnostics) ADD_FAILURE() << story::format(d);
    Lines l = screen(r.story, number);
    if (!l.empty() && l.back() == "---") l.pop_back();
    return l;
}

std::string times(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}
const std::string A29 = times("あ", 29), A30 = times("あ", 30);

// Each rule at the end of a line and at the end of a page.
TEST(StoryLayout, EveryNoLineStartCharacterTakesTheCharacterBeforeItAlong) {
    for (char32_t c : std::u32string(U"）〕］｝〉》」』】’”、。，．・：；？！゛゜ー〜…‥"
                                     U"ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶ々ゝゞヽヾ")) {
        std::string x;
        story::append_utf8(x, c);
        EXPECT_EQ(lines_of(A29 + "い" + x + "\n"), (Lines{A29, "い" + x})) << x;
        // On the last line, the pair goes to the next page.
        EXPECT_EQ(lines_of(times(A30, 3) + A29 + "い" + x + "\n"),
                  (Lines{A30, A30, A30, A29, "---", "い" + x}))
            << x;
    }
}

TEST(StoryLayout, CasesAgainstScreenLines) {
    struct Case {
        const char* what;
        std::string body;
        Lines expected;
        int number = 7;
    } cases[] = {
        {"fits exactly", A29 + "。\n", {A29 + "。"}},
        {"opening bracket at the line end", A29 + "「い」\n", {A29, "「い」"}},
        {"opening bracket at the page end", times(A30, 3) + A29 + "「い」\n",
         {A30, A30, A30, A29, "---", "「い」"}},
        {"a word is not split", times("あ", 26) + "Linux\n", {times("あ", 26), "Ｌｉｎｕｘ"}},
        {"a number is not split", times("あ", 28) + "2026年\n", {times("あ", 28), "２０２６年"}},
        {"a decimal number stays together", times("あ", 27) + "3.14\n", {times("あ", 27), "３．１４"}},
        {"a word longer than a line is broken", times("x", 35) + "\n",
         {times("ｘ", 30), times("ｘ", 5)}},
        {"leaders stay together", A29 + "――\n", {A29, "――"}},
        {"leaders after a character", times("あ", 28) + "い……\n", {times("あ", 28), "い……"}},
        {"a shown number is not split", times("あ", 28) + "\n@show_number 1\n日\n",
         {times("あ", 28), "４２日"}, 42},
        {"after a shown number", times("あ", 20) + "\n@show_number 1\n日目。「はい」\n",
         {times("あ", 20) + "７日目。「はい」"}},
        {"a closing bracket after a shown number", times("あ", 27) + "\n@show_number 1\n」\n",
         {times("あ", 27), "４２」"}, 42},
        {"after a choice", A29 + "\n@choice\n- はい -> x\n*x\n「い」\n", {A29, "「い」"}},
        {"after a jump", A29 + "\n@jump x\n@end\n*x\n「い」\n", {A29, "「い」"}},
        {"paragraphs", "あいう\n\nえお\n", {"あいう", "えお"}},
        {"several blank lines are one paragraph end", "あいう\n\n\n\nえお\n", {"あいう", "えお"}},
        {"a paragraph on a full line starts at once", A30 + "\n\nい\n", {A30, "い"}},
        {"a paragraph after the last line starts a fresh page",
         times(A30, 3) + "あ\n\nい\n", {A30, A30, A30, "あ", "---", "い"}},
        {"a paragraph before a command waits for the text", "あ\n\n@flag 1 set 1\nい\n",
         {"あ", "い"}},
        {"a paragraph then a page asks once", "あ\n\n@page\nい\n", {"あ", "---", "い"}},
        {"verse", "一行目\\\n二行目\\\n三行目\n", {"一行目", "二行目", "三行目"}},
        {"an escaped backslash at the end is a character", "あ\\\\\nい\n", {"あ＼い"}},
        {"Latin words meet at a source line end", "Debian\nGNU\n", {"Ｄｅｂｉａｎ　ＧＮＵ"}},
        {"Japanese lines join without a blank", "あい\nうえ\n", {"あいうえ"}},
        {"no blank at the start of a line", times("あ", 24) + "Debian GNU\n",
         {times("あ", 24) + "Ｄｅｂｉａｎ", "ＧＮＵ"}},
        {"a full page then a page end asks once", times(A30, 4) + "\n@page\nい\n",
         {A30, A30, A30, A30, "---", "い"}},
        {"no-break spaces and quotes", "\xC2\xA0\"Hi,\" she said\n",
         {"　“Ｈｉ，”　ｓｈｅ　ｓａｉｄ"}},
        {"yen and dashes", "¥100 ‐‑–—\n", {"￥１００　‐‐−―"}},
        // ASCII quotes pair by position, whatever stands before them.
        {"quotes after kana", "けど\"ビジュアルノベル\"て\n", {"けど“ビジュアルノベル”て"}},
        {"quotes after Japanese punctuation", "です。\"abc\"\n", {"です。“ａｂｃ”"}},
        {"quotes pair across source lines", "\"one\ntwo\" \"three\"\n",
         {"“ｏｎｅ　ｔｗｏ”　“ｔｈｒｅｅ”"}},
        {"a paragraph starts with no quote open", "\"open\n\n\"again\"\n", {"“ｏｐｅｎ", "“ａｇａｉｎ”"}},
        {"apostrophes and single quotes", "don't say 'no,' James' cat\n",
         {"ｄｏｎ’ｔ　ｓａｙ　‘ｎｏ，’　Ｊａｍｅｓ’　ｃａｔ"}},
        {"an apostrophe inside single quotes", "'I'm here'\n", {"‘Ｉ’ｍ　ｈｅｒｅ’"}},
        // A source line end between Latin text is a blank, also after Latin punctuation, and
        // between Latin text and a Japanese word; next to Japanese punctuation it is nothing.
        {"after a comma", "In Debian,\npackages\n", {"Ｉｎ　Ｄｅｂｉａｎ，　ｐａｃｋａｇｅｓ"}},
        {"after a full stop", "it.\nOne\n", {"ｉｔ．　Ｏｎｅ"}},
        {"Latin then Japanese", "META\nとか\n", {"ＭＥＴＡ　とか"}},
        {"Japanese then Latin", "とか\nMETA\n", {"とか　ＭＥＴＡ"}},
        {"Latin then Japanese punctuation", "META\n、とか\n", {"ＭＥＴＡ、とか"}},
        {"Japanese punctuation then Latin", "とか。\nMETA\n", {"とか。ＭＥＴＡ"}},
        {"brackets", "「\nabc\n」\n", {"「ａｂｃ」"}},
        {"three full stops are an ellipsis", "Wait...\nno......\n", {"Ｗａｉｔ…　ｎｏ……"}},
        {"an escaped full stop stays", "a\\....\n", {"ａ．…"}},
        {"a backquote opens a single quote", "`Directory:' line\n", {"｀Ｄｉｒｅｃｔｏｒｙ：’　ｌｉｎｅ"}},
        // Real text's odd corners: a blank before a full stop, an address longer than a line.
        {"a full stop after a blank stays with the word", times("あ", 27) + "abc .\n",
         {times("あ", 27), "ａｂｃ　．"}},
        {"a long word breaks where the line ends, not before a full stop",
         times("x", 30) + ".yyy\n", {times("ｘ", 29), "ｘ．ｙｙｙ"}},
        {"nor before a closing bracket", "(" + times("x", 29) + ")\n", {"（" + times("ｘ", 28), "ｘ）"}},
    };
    for (const Case& c : cases) EXPECT_EQ(lines_of(c.body, c.number), c.expected) << c.what;
}

// Where the position depends on the path, the layout suits every path when one layout can, and
// otherwise check says so and what to add.
TEST(StoryLayout, SeveralPossiblePositions) {
    // Both paths reach the label at column 0 or 1: nothing to push out.
    auto r = build("@branch 1 eq 1 x\nあ\n*x\nいう\n@page\n@end\n");
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r.diagnostics.empty());
    // A paragraph after a number of one to three digits cannot start on a line by blanks alone.
    r = build("あ\n@show_number 1\n日目。\n\n次の段落。\n@page\n@end\n");
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.diagnostics.size(), 1u);
    EXPECT_EQ(r.diagnostics[0].line, 6);
    EXPECT_NE(r.diagnostics[0].message.find("start a paragraph"), std::string::npos);
    // It is laid out for the earliest: a one-digit number.
    EXPECT_EQ(screen(r.story, 5), (Lines{"あ５日目。", "次の段落。", "---"}));
    // A story reached by @story starts where the story before left the text.
    auto all = story::compile_together(
        {{"a.story", "@story_number 1\n" + A29 + "\n@story 9\n"},
         {"b.story", "@story_number 9\n「い」\n@end\n"}},
        true);
    ASSERT_TRUE(all[1].ok());
    // One blank fills the last cell of the line that story 1 left.
    EXPECT_EQ(screen(all[1].story).front(), "　「い」");
    EXPECT_EQ(all[1].story.adv.size(), 2u * 4 + 2);
}

// The exact layout keeps today's bytes: the demo game's stories as they were written for it,
// before the set layout, compile to the very bytes they did then.
TEST(StoryLayout, ExactLayoutKeepsTheBytesOfSourcesWrittenForIt) {
    auto fnv = [](const std::vector<uint8_t>& b) {
        uint64_t h = 0xcbf29ce484222325u;
        for (uint8_t x : b) h = (h ^ x) * 0x100000001b3u;
        return h;
    };
    struct Known {
        int number;
        size_t adv_bytes;
        uint64_t adv, idx;
    } known[] = {
        {1, 3453, 0xf151061a9b7ba509u, 0x83eb02e23cd05231u},
        {2, 2778, 0x7969eb05f2993601u, 0xe6c2fe93da8b545du},
        {3, 1139, 0x0d0f2b72e913247fu, 0x6508dedaa22c3e14u},
        {4, 1011, 0x87e983d6fde16c0au, 0xcbf29ce484222325u},
        {5, 654, 0x6796452b93aa0843u, 0xc0d7d16af9ca52d7u},
        {6, 1497, 0xd8ba8d7bf89ee327u, 0xf5d23f92e63241cfu},
    };
    namespace fs = std::filesystem;
    for (const Known& k : known) {
        fs::path p = fs::path(QUEN_SOURCE_DIR) / "tests/tools/exact_layout" /
                     ("story0" + std::to_string(k.number) + ".story");
        std::ifstream f(p, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        auto r = story::compile(s.str(), p.string());
        ASSERT_TRUE(r.ok()) << p;
        EXPECT_EQ(r.story.adv.size(), k.adv_bytes) << p;
        EXPECT_EQ(fnv(r.story.adv), k.adv) << p;
        EXPECT_EQ(fnv(r.story.idx), k.idx) << p;
    }
}

TEST(StoryLayout, CheckWarnsOfForbiddenLineStartsInTheExactLayout) {
    auto r = build("@layout exact\n" + A29 + "い。\n" + times("あ", 28) + "「\n@page\n」\n@page\n@end\n");
    ASSERT_TRUE(r.ok());
    std::vector<int> lines;
    for (const auto& d : r.diagnostics) lines.push_back(d.line);
    EXPECT_EQ(lines, (std::vector<int>{3, 4}));  // the 。 and the 「; a page may start with 」
    EXPECT_EQ(screen(r.story), (Lines{A29 + "い", "。" + times("あ", 28) + "「", "---", "」", "---"}));
}

// Natural prose, set with no hand padding: no screen line breaks a rule.
TEST(StoryLayout, RealProseBreaksNoRule) {
    namespace fs = std::filesystem;
    fs::path dir = fs::path(QUEN_SOURCE_DIR) / "tests/tools/prose";
    int passages = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() != ".story") continue;
        std::ifstream f(e.path(), std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        auto r = story::compile(s.str(), e.path().string(), true);
        ASSERT_TRUE(r.ok()) << story::format(r.diagnostics[0]);
        for (const auto& d : r.diagnostics) ADD_FAILURE() << story::format(d);
        Lines l = screen(r.story);
        std::string shown;
        for (const auto& x : l) shown += x + "\n";
        EXPECT_EQ(broken_lines(l), 0) << e.path() << "\n" << shown;
        EXPECT_GT(l.size(), 8u);
        ++passages;
    }
    EXPECT_GE(passages, 3);
    // The checker itself sees a broken line.
    EXPECT_EQ(broken_lines(screen(build("@layout exact\n" + A29 + "い。\n@page\n@end\n").story)), 1);
}

// The demo game's stories, set by the rules: no broken line along the way of the first answers.
TEST(StoryLayout, DemoGameStoriesBreakNoRule) {
    namespace fs = std::filesystem;
    std::vector<story::Source> sources;
    for (const auto& e : fs::directory_iterator(fs::path(QUEN_SOURCE_DIR) / "game" / "stories")) {
        std::ifstream f(e.path(), std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        sources.push_back({e.path().string(), s.str()});
    }
    ASSERT_FALSE(sources.empty());
    for (const auto& r : story::compile_together(sources, true)) {
        ASSERT_TRUE(r.ok());
        // Scenario 1's ending is shown in a light window over the cleared screen, through which
        // the dusk picture shows as a dark lattice: meant, and told by check.
        for (const auto& d : r.diagnostics)
            if (d.message.find("before the @clear on line") == std::string::npos)
                ADD_FAILURE() << story::format(d);
        EXPECT_EQ(broken_lines(screen(r.story)), 0) << "story " << r.story.number;
    }
    // As they were written for the exact layout, with their hand padding, they broke some.
    int before = 0;
    for (const auto& e : fs::directory_iterator(fs::path(QUEN_SOURCE_DIR) / "tests/tools/exact_layout")) {
        std::ifstream f(e.path(), std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        before += broken_lines(screen(story::compile(s.str(), e.path().string()).story));
    }
    EXPECT_GT(before, 0);
}

}  // namespace
