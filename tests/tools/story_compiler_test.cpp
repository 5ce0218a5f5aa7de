#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "story_compiler.h"
#include "support/menu_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

story::CompileResult build(const std::string& body) {
    return story::compile("@story_number 1\n" + body, "t.story");
}

// Checks with EXPECT, because ASSERT can only be used in a function that returns void. After a
// failed compile the caller still gets whatever adv holds, and its own comparison then runs on
// that.
Bytes adv_of(const std::string& body) {
    auto r = build(body);
    EXPECT_TRUE(r.ok()) << (r.diagnostics.empty() ? "" : story::format(r.diagnostics[0]));
    return r.story.adv;
}

// Each error names the place to fix and what to do.
TEST(StoryCompiler, ErrorsCarryTheirPosition) {
    std::string labels;
    for (int i = 0; i < 1025; ++i) labels += "*l" + std::to_string(i) + "\n";
    std::string long_text;
    for (int i = 0; i < 32001; ++i) long_text += "あ";
    struct Case {
        const char* what;
        std::string source;  // after the story number line, which is line 1
        int line, column;
        std::string message;
    } cases[] = {
        {"no Shift-JIS code", "あい①う\n", 2, 3, "no double-byte Shift-JIS code"},
        {"half-width katakana", "　ｱ\n", 2, 2, "full-width katakana"},
        {"emoji", "ab😀\n", 2, 3, "no double-byte Shift-JIS code"},
        {"tab in text", "あ\tい\n", 2, 2, "control character"},
        {"not UTF-8", "あ\xff\n", 2, 2, "not UTF-8"},
        {"choice without answers", "@choice\n@end\n", 2, 1, "1 to 9 answers"},
        {"ten answers",
         "@choice\n- a -> x\n- a -> x\n- a -> x\n- a -> x\n- a -> x\n- a -> x\n- a -> x\n"
         "- a -> x\n- a -> x\n  - a -> x\n*x\n@end\n",
         12, 3, "at most 9 answers"},
        {"answer of 13 characters", "@choice\n- あいうえおかきくけこさしす -> x\n*x\n", 3, 15,
         "at most 12 characters"},
        {"answer in a character with no code", "@choice\n- はい① -> x\n*x\n", 3, 5,
         "no double-byte Shift-JIS code"},
        {"answer without target", "@choice\n- はい\n", 3, 1, "'- TEXT -> label'"},
        {"1,025 labels", labels, 1026, 1, "more than 1,024 labels"},
        {"label number too large", "*x 1024\n", 2, 4, "0 to 1023"},
        {"label number taken", "*x 5\n*y 5\n", 3, 1, "already taken"},
        {"label twice", "*x\n*x\n", 3, 1, "already defined on line 2"},
        {"unknown command", "  @jupm x\n", 2, 3, "unknown command '@jupm'"},
        {"unknown flag operation", "@flag 3 plus 1\n", 2, 9, "unknown flag operation 'plus'"},
        {"unknown comparison", "@branch 3 ge 1 x\n*x\n", 2, 11, "unknown comparison 'ge'"},
        {"unknown label", "@jump nowhere\n", 2, 7, "unknown label 'nowhere'"},
        {"unknown label in a choice", "@choice\n- はい -> nowhere\n", 3, 9, "unknown label 'nowhere'"},
        {"unknown window style", "@window_style 2\n", 2, 15, "dark (0) or light (1)"},
        {"operand not a byte", "@picture 256\n", 2, 10, "from 0 to 255"},
        {"missing operand", "@flag 3 set\n", 2, 12, "takes 3 operands"},
        {"extra operand", "@end now\n", 2, 6, "takes 0 operands"},
        {"bad raw byte", "@bytes 22 1\n", 2, 11, "two hexadecimal digits"},
        {"script over 64,000 bytes", long_text + "\n", 2, 32001, "over the 64,000"},
        {"backslash at the end, exact layout", "@layout exact\nあ\\\n", 3, 2, "escapes nothing"},
        {"layout after text", "あ\n@layout exact\n", 3, 1, "before the story's first text"},
        {"unknown layout", "@layout loose\n", 2, 9, "unknown layout 'loose'"},
        {"circled number", "①\n", 2, 1, "write (1) instead"},
        {"Roman numeral", "Ⅳ\n", 2, 1, "write 'ＩＶ' instead"},
        {"unit sign", "５㌔\n", 2, 2, "write 'キロ' instead"},
        {"company sign", "㈱\n", 2, 1, "extra font row is not in the font: write '（株）'"},
        {"accented letter", "café\n", 2, 4, "write 'e' instead"},
        // Characters outside the font with a form in JIS X 0208 name it.
        {"kanji of JIS X 0213", "かもめ鷗\n", 2, 4, "JIS X 0208 (the PC-98 font), '鴎', instead"},
        {"prayer", "禱\n", 2, 1, "'祷', instead"},
        {"wax", "蠟\n", 2, 1, "'蝋', instead"},
        {"compatibility ideograph", "\xEF\xA8\xBF\n", 2, 1, "'憎', instead"},  // U+FA3F
        {"vertical repeat mark", "時々〳〵\n", 2, 3, "'〳〵' as '／＼'"},
        {"no form anywhere", "𠀋\n", 2, 1, "use a character of JIS X 0208"},
        // Lines of text that start with '*' say how to write them.
        {"two stars", "** 注意 **\n", 2, 1, "to show it as text, write '\\*' at its start"},
        {"a label and text", "*注意 ここは危ない\n", 2, 5, "if the line is text, write '\\*'"},
        {"name with control bytes and no UTF-8", "@jump \x1b[2J\xc3\n", 2, 7,
         "unknown label '\\x1B[2J\\xC3'"},
        {"name of a million characters", "@jump " + std::string(1000000, 'n') + "\n", 2, 7,
         "unknown label '" + std::string(60, 'n') + "...'"},
    };
    for (const Case& c : cases) {
        auto r = build(c.source);
        ASSERT_FALSE(r.ok()) << c.what;
        const story::Diagnostic& d = r.diagnostics[0];
        EXPECT_EQ(d.line, c.line) << c.what << ": " << story::format(d);
        EXPECT_EQ(d.column, c.column) << c.what << ": " << story::format(d);
        EXPECT_NE(d.message.find(c.message), std::string::npos) << c.what << ": " << d.message;
        EXPECT_EQ(story::format(d).rfind("t.story:" + std::to_string(c.line) + ":", 0), 0u);
    }
    auto none = story::compile("あ\n", "n.story");
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.diagnostics[0].line, 1);
    EXPECT_NE(none.diagnostics[0].message.find("@story_number"), std::string::npos);
}

// A hostile source costs what it is long: a file of garbage gives the first errors and a count of
// the rest, and one @bytes line of many operands compiles as quickly per operand as a short one.
TEST(StoryCompiler, HostileSourcesGiveBoundedAnswers) {
    std::string garbage;
    // Each line is a command whose name is a control byte and a byte that is not UTF-8, and each
    // gives one error. Of the 50,000 errors 100 are kept, and the count of the other 49,900
    // becomes one more entry at the end, hence the + 1 below.
    for (int i = 0; i < 50000; ++i) garbage += "@\x01\xfe\n";
    auto r = build(garbage);
    ASSERT_FALSE(r.ok());
    ASSERT_EQ(r.diagnostics.size(), story::kMaxDiagnostics + 1);
    EXPECT_EQ(r.diagnostics.back().message, "and 49900 more not shown");
    EXPECT_TRUE(r.diagnostics.back().error);
    // Bounds each message as well as their number, so that names quoted from the source cannot
    // make the output large.
    for (const auto& d : r.diagnostics) EXPECT_LT(d.message.size(), 400u) << d.message;

    std::string bytes = "@bytes";
    for (int i = 0; i < 300000; ++i) bytes += " 41";
    r = build(bytes + "\nあ\n");
    EXPECT_FALSE(r.ok());  // over the 64,000 bytes a story holds; found, not stuck on
    EXPECT_NE(story::format(r.diagnostics[0]).find("over the 64,000"), std::string::npos);
    // A bad operand does not end the line: both are reported. The two あ count as one column each,
    // which puts zz at 14; counted in bytes it would be at 18.
    r = build("@bytes ああ 41 zz 41\n");
    ASSERT_EQ(r.diagnostics.size(), 2u);
    EXPECT_EQ(r.diagnostics[0].column, 8);  // columns still count characters along the line
    EXPECT_EQ(r.diagnostics[1].column, 14);
}

TEST(StoryCompiler, ScriptOfExactly64000BytesCompiles) {
    std::string text;
    // 31,999 characters make 63,998 bytes and @end adds two, which lands exactly on the limit. One
    // character more would be refused.
    for (int i = 0; i < 31999; ++i) text += "あ";
    EXPECT_EQ(adv_of(text + "\n@end\n").size(), 64000u);
}

// Story characters: Shift-JIS with the lead byte lowered by 80h and the trail byte by 20h;
// half-width ASCII as its full-width form; escapes and trimming.
TEST(StoryCompiler, TextEncoding) {
    // A worked case: 漢 is 8ABF in Shift-JIS, and 8Ah less 80h is 0Ah, BFh less 20h is 9Fh. A blank
    // inside the text becomes a full-width one, 01 20, while blanks at either end of a line are
    // dropped unless a backslash protects them.
    struct Case {
        const char* source;
        Bytes adv;
    } cases[] = {
        {"あ", {0x02, 0x80}},                         // 82A0
        {"、。", {0x01, 0x21, 0x01, 0x22}},           // 8141 8142
        {"A", {0x02, 0x40}},                          // Ａ 8260
        {"a z", {0x02, 0x61, 0x01, 0x20, 0x02, 0x7A}},  // ａ　ｚ
        {"~-", {0x01, 0x40, 0x01, 0x5C}},             // 〜 8160, − 817C
        {"  あ  ", {0x02, 0x80}},                     // indentation and trailing blanks
        {"\\#\\@", {0x01, 0x74, 0x01, 0x77}},         // ＃ 8194, ＠ 8197
        {"\\ あ\\ ", {0x01, 0x20, 0x02, 0x80, 0x01, 0x20}},
        {"漢字", {0x0A, 0x9F, 0x0E, 0x7A}},           // 8ABF 8E9A
        {"熙", {0x6A, 0x84}},                         // EAA4, the last code of JIS X 0208
        {"～", {0x01, 0x40}},                         // FULLWIDTH TILDE as WAVE DASH
    };
    // These sources have no newline at the end, so this also shows that the last line may go
    // without one.
    for (const Case& c : cases) EXPECT_EQ(adv_of(c.source), c.adv) << c.source;
    // Source lines join: no line-break item.
    EXPECT_EQ(adv_of("あ\nあ\n"), (Bytes{0x02, 0x80, 0x02, 0x80}));
    // Comment lines and empty lines leave no bytes behind, whether or not the # is indented.
    EXPECT_EQ(adv_of("# comment\n\n  # indented comment\nあ"), (Bytes{0x02, 0x80}));
}

TEST(StoryCompiler, CommandBytes) {
    // A command is 22h, its number and its operands. A label is stored as its number in two bytes,
    // low byte first: 517 is 2 * 256 + 5, so "@jump b" ends in 5, 2. A choice holds the count of
    // answers, then each text closed by FFh FFh, then the labels of all answers together. Its
    // texts keep their plain Shift-JIS codes (はい is 82 CD 82 A2) and are not lowered like story
    // text, and an empty answer is just its end mark.
    struct Case {
        const char* source;
        Bytes adv;
    } cases[] = {
        {"*a\n@jump a", {0x22, 1, 0, 0}},
        {"@picture 3", {0x22, 2, 3}},
        {"@clear 2", {0x22, 3, 2}},
        {"@flag 3 add 10", {0x22, 4, 3, 7, 10}},
        {"@flag 0xff subtract_flag 4", {0x22, 4, 255, 10, 4}},
        {"*a\n@branch 1 no_bits_flag 2 a", {0x22, 5, 1, 12, 2, 0, 0}},
        {"@story 2", {0x22, 7, 2}},
        {"@nop", {0x22, 8}},
        {"@music 9", {0x22, 9, 9}},
        {"@window_style light", {0x22, 10, 1}},
        {"@window_style 0", {0x22, 10, 0}},
        {"@char_delay 4", {0x22, 11, 4}},
        {"@end  # the end", {0x22, 12}},
        {"@show_number 7", {0x22, 13, 7}},
        {"@darken 3", {0x22, 14, 3}},
        {"@punctuation_delay 0", {0x22, 15, 0}},
        {"@palette_level 150", {0x22, 16, 150}},
        {"@page", {0xFF, 0xFF}},
        {"@bytes 22 11 ff", {0x22, 0x11, 0xFF}},
        {"*a\n*b 517\n@jump b", {0x22, 1, 5, 2}},
        {"*a\n@choice\n- はい -> a\n- A -> b\n  -  -> a\n*b",
         {0x22, 6, 3, 0x82, 0xCD, 0x82, 0xA2, 0xFF, 0xFF, 0x82, 0x60, 0xFF, 0xFF, 0xFF, 0xFF,
          0, 0, 1, 0, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(adv_of(c.source), c.adv) << c.source;
}

// Flags for one play: set to 0 at the story's start and before every @end, where a jump to a
// label on the @end line clears them too; the compiled story names them.
TEST(StoryCompiler, TemporaryFlags) {
    auto r = build("@temporary_flags 7 20-21\n@layout typeset\n@temporary_flags 21 3\n"
                   "*top\n@branch 1 eq 1 fin\n@end\n*fin\n@end\n");
    ASSERT_TRUE(r.ok()) << story::format(r.diagnostics[0]);
    const Bytes clear{0x22, 4, 7, 1, 0, 0x22, 4, 20, 1, 0, 0x22, 4, 21, 1, 0, 0x22, 4, 3, 1, 0};
    Bytes want = clear;
    want.insert(want.end(), {0x22, 5, 1, 1, 1, 1, 0});  // the branch to fin (label 1)
    for (int k = 0; k < 2; ++k) {
        want.insert(want.end(), clear.begin(), clear.end());
        want.insert(want.end(), {0x22, 12});
    }
    EXPECT_EQ(r.story.adv, want);
    EXPECT_EQ(r.story.idx, (Bytes{20, 0, 49, 0}));  // top after the first clears, fin before its own
    EXPECT_EQ(r.story.temporary_flags, (Bytes{7, 20, 21, 3}));
    EXPECT_EQ(r.story.temporary_flags_line, 2);
    struct Bad {
        std::string source;
        int line, column;
        const char* message;
    } bad[] = {
        {"あ\n@temporary_flags 1\n", 3, 1, "at the top of the source"},
        {"*x\n@temporary_flags 1\n", 3, 1, "at the top of the source"},
        {"@temporary_flags\n", 2, 1, "needs flag numbers"},
        {"@temporary_flags 5-3\n", 2, 18, "N or N-M"},
        {"@temporary_flags 256\n", 2, 18, "N or N-M"},
        {"@temporary_flags 1-x\n", 2, 18, "N or N-M"},
    };
    for (const Bad& b : bad) {
        auto e = build(b.source);
        ASSERT_FALSE(e.ok()) << b.source;
        EXPECT_EQ(e.diagnostics[0].line, b.line) << b.source;
        EXPECT_EQ(e.diagnostics[0].column, b.column) << b.source;
        EXPECT_NE(e.diagnostics[0].message.find(b.message), std::string::npos) << e.diagnostics[0].message;
    }
    // Another story that uses such a flag is told, unless @story leads there within the play or
    // it declares the flag too.
    std::vector<story::Source> sources{
        {"a.story", "@story_number 1\n@temporary_flags 10\n@flag 10 set 1\n@story 6\n"},
        {"b.story", "@story_number 6\n@branch 10 eq 1 x\n*x\n@end\n"},
        {"c.story", "@story_number 2\n@flag 3 add_flag 10\n@show_number 10\n@page\n@end\n"},
        {"d.story", "@story_number 3\n@temporary_flags 10\n@show_number 10\n@page\n@end\n"}};
    auto results = story::compile_together(sources, true);
    auto w = story::check_temporary_flags(sources, results);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(story::format(w[0]).substr(0, 39), "c.story:2:1: warning: flag 10 holds for");
    EXPECT_NE(w[0].message.find("a.story:2"), std::string::npos) << w[0].message;
}

TEST(StoryCompiler, LabelTable) {
    // Labels without a number take the lowest free one, in source order.
    auto r = build("あ\n*a\n*b 2\nい\n*c\n*d\n@jump d\n");
    ASSERT_TRUE(r.ok());
    // An entry is two bytes, low byte first, and gives the label's place in the script. a and b
    // stand behind the first character, at 2, and c and d behind the second, at 4. c gets number 1
    // because a has 0 and b has claimed 2, which leaves 3 for d.
    EXPECT_EQ(r.story.idx, (Bytes{2, 0, 4, 0, 2, 0, 4, 0}));  // a=0, c=1, b=2, d=3
    // A story without labels has an empty table, not one with a zero entry.
    EXPECT_EQ(build("@end\n").story.idx, Bytes{});
    r = build("*a 3\n@label_table_bytes 11\n");
    EXPECT_EQ(r.story.idx.size(), 11u);
    // @label sets an entry to a given place, even one far outside the script. Entry 0, which
    // nobody claimed, is filled with zeros.
    EXPECT_EQ(build("@label far 1 0x1234\n").story.idx, (Bytes{0, 0, 0x34, 0x12}));
}

// What check reports besides errors.
TEST(StoryCompiler, CheckWarnings) {
    auto r = story::compile(
        "@story_number 1\n"
        "*start\n"            // 2: jumped to below
        "@branch 1 eq 1 open\n"
        "あ\n"                // 4: falls through to the choice
        "@choice\n"
        "- はい -> start\n"
        "- いいえ -> open\n"
        "*unused\n"           // 8: never jumped to
        "@end\n"
        "*open\n"             // 10
        "い\n"                // 11: runs off the end
        "@story 9\n",
        "w.story", true);
    ASSERT_TRUE(r.ok());
    std::vector<std::string> got;
    for (const auto& d : r.diagnostics) got.push_back(story::format(d));
    EXPECT_EQ(got, (std::vector<std::string>{
                       "w.story:8:1: warning: label 'unused' is never jumped to",
                   }));
    r = story::compile("@story_number 1\n*a\n@branch 1 eq 1 a\nあ\n", "w.story", true);
    ASSERT_EQ(r.diagnostics.size(), 1u);
    EXPECT_EQ(r.diagnostics[0].line, 4);
    EXPECT_NE(r.diagnostics[0].message.find("run past the end"), std::string::npos);
    r = story::compile("@story_number 1\n@jump fin\n@end\n*fin\n", "w.story", true);
    ASSERT_EQ(r.diagnostics.size(), 1u);
    EXPECT_EQ(r.diagnostics[0].line, 4);
    EXPECT_NE(r.diagnostics[0].message.find("past the end"), std::string::npos);
    // Text that a picture, a clear or the end takes away before the reader was asked to go on.
    std::string page(120, '\0');
    page.clear();
    for (int i = 0; i < 120; ++i) page += "あ";
    struct Unread {
        std::string body;
        int line;  // 0: no warning
    } unread[] = {
        {"あ\n@flag 1 set 1\n@picture 1\n@end\n", 4},
        {"あ\n@clear 2\n@end\n", 3},
        {"あ\n@clear 0\n@page\n@end\n", 0},
        {"あ\n@end\n", 3},
        {"あ\n@page\n@picture 1\n@end\n", 0},
        {page + "\n@picture 1\n@end\n", 0},                   // the full page waited
        {"あ\n@choice\n- a -> x\n*x\n@picture 1\n@end\n", 0},
        {"@show_number 1\n@picture 1\n@end\n", 3},
        {"あ\n@story 2\n", 0},                                 // the next story keeps the text
    };
    for (const Unread& u : unread) {
        r = story::compile("@story_number 1\n" + u.body, "u.story", true);
        ASSERT_TRUE(r.ok()) << u.body;
        int line = 0;
        for (const auto& d : r.diagnostics)
            if (d.message.find("read") != std::string::npos) line = d.line;
        EXPECT_EQ(line, u.line) << u.body;
    }
    // Text after a screen clear shows the last picture in its window: told once per clear.
    struct Told {
        std::string body;
        std::vector<int> lines;
    } told[] = {
        {"@picture 1\n@clear 2\nあ\n@page\nい\n@page\n@end\n", {4}},
        {"@clear 1\n@branch 1 eq 1 x\n*x\nあ\n@page\n@end\n", {5}},
        {"@clear 2\n@picture 1\nあ\n@page\n@end\n", {}},
        {"@clear 0\nあ\n@page\n@end\n", {}},
        {"@clear 2\n@show_number 1\n@page\n@end\n", {3}},
        // A page that a line spills on to, holding a few characters when the reader is asked on.
        {page + "over.\n@page\n@end\n", {2}},
        {page + "\n@choice\n- a -> x\n*x\n@end\n", {}},             // nothing spilled
        {page + "\n\n" + "short\n@page\n@end\n", {}},                 // a paragraph of its own
        {page + "\n@page\nshort\n@page\n@end\n", {}},                 // a page of its own
        {page + "abcdefghijk\n@page\n@end\n", {}},                      // 11: more than a few
        {"あ\n" + page + "\n@choice\n- a -> x\n*x\n@end\n", {3}},  // one, before a choice
    };
    for (const Told& t : told) {
        r = story::compile("@story_number 1\n" + t.body, "c.story", true);
        ASSERT_TRUE(r.ok()) << t.body;
        std::vector<int> lines;
        for (const auto& d : r.diagnostics)
            if (d.message.find("@clear") != std::string::npos ||
                d.message.find("spills") != std::string::npos)
                lines.push_back(d.line);
        EXPECT_EQ(lines, t.lines) << t.body;
    }
    // A story change to a number no given source declares.
    std::vector<story::CompileResult> all;
    all.push_back(story::compile("@story_number 1\n@story 2\n", "a.story", true));
    all.push_back(story::compile("@story_number 2\n@story 3\n", "b.story", true));
    auto w = story::check_story_changes(all);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(story::format(w[0]).substr(0, 22), "b.story:2:1: warning: ");
    EXPECT_NE(w[0].message.find("STORY03.ADV"), std::string::npos);
    // A label never jumped to is told when compiling too; one that looks like text says how to
    // write it as text.
    r = story::compile("@story_number 1\n*注意\nあ\n@page\n@end\n", "l.story");
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.diagnostics.size(), 1u);
    EXPECT_EQ(story::format(r.diagnostics[0]),
              "l.story:2:1: warning: label '注意' is never jumped to (a line that starts with '*' "
              "is a label: to show it as text, write '\\*' at its start)");
    r = story::compile("@story_number 1\n\\*注意\n@page\n@end\n", "l.story");
    ASSERT_TRUE(r.ok() && r.diagnostics.empty());
    EXPECT_EQ(r.story.adv.size(), 2u * 3 + 4);  // ＊注意, the page end and the end
}

// Stories that can go round for ever without a wait for the reader: told at the loop's first
// line, also through story changes; loops with text, a page or a choice, or that a branch on a
// flag they change leaves, are not.
TEST(StoryCompiler, CheckWarnsOfLoopsThatNeverWait) {
    struct Case {
        const char* what;
        std::vector<std::string> bodies;  // story numbers 1, 6, 7, ... in order
        std::vector<std::string> told;    // "file:line"
    } cases[] = {
        {"a story that changes to itself", {"@picture 1\n@story 1\n"}, {"s1.story:2"}},
        {"a jump back", {"あ\n@page\n*a\n@flag 3 set 1\n@jump a\n"}, {"s1.story:5"}},
        {"round stories 6 and 7", {"@story 6\n", "@flag 1 add 1\n@story 7\n", "@story 6\n"},
         {"s6.story:2"}},
        {"a way out on a flag the loop never changes",
         {"*a\n@branch 2 eq 1 out\n@jump a\n*out\n@end\n"}, {"s1.story:3"}},
        {"a counting loop", {"*a\n@flag 3 add 1\n@branch 3 ne 10 a\n@end\n"}, {}},
        {"text in the loop", {"*a\nあ\n@jump a\n"}, {}},
        {"a choice in the loop", {"*a\n@choice\n- x -> a\n"}, {}},
        {"a number in the loop", {"*a\n@show_number 1\n@jump a\n"}, {}},
        {"no loop", {"@story 6\n", "@flag 1 set 1\n@end\n"}, {}},
    };
    const int numbers[] = {1, 6, 7};
    for (const Case& c : cases) {
        std::vector<story::Source> sources;
        for (size_t i = 0; i < c.bodies.size(); ++i) {
            const std::string n = std::to_string(numbers[i]);
            sources.push_back({"s" + n + ".story", "@story_number " + n + "\n" + c.bodies[i]});
        }
        auto results = story::compile_together(sources, true);
        for (const auto& r : results) ASSERT_TRUE(r.ok()) << c.what;
        std::vector<std::string> told;
        for (const auto& d : story::check_endless_loops(sources, results)) {
            told.push_back(d.file + ":" + std::to_string(d.line));
            EXPECT_NE(d.message.find("without waiting for the reader"), std::string::npos);
        }
        EXPECT_EQ(told, c.told) << c.what;
    }
}

void expect_round_trip(const Bytes& adv, const Bytes& idx, const std::string& what) {
    std::string src = story::decompile(adv, idx, 7);
    auto r = story::compile(src, "d.story");
    ASSERT_TRUE(r.ok()) << what << "\n" << story::format(r.diagnostics[0]) << "\n" << src;
    EXPECT_EQ(r.story.number, 7) << what;
    EXPECT_EQ(r.story.adv, adv) << what << "\n" << src;
    EXPECT_EQ(r.story.idx, idx) << what << "\n" << src;
}

// Hand-made files keep every byte through decompile and compile.
TEST(StoryCompiler, DecompileRoundTripOfHandMadeFiles) {
    // The cases are files the compiler would not write from ordinary source: cut-off commands,
    // stray table entries, odd lengths, operands out of range. Entry 517 lies at byte 1034 and
    // holds 4, the place behind the four-byte jump. A label whose second byte is 4 would be number
    // 1024, one more than a source can name, so its bytes must be kept some other way. In the good
    // choice, label 1 points to 13, just behind the 13 bytes of the choice.
    struct Case {
        const char* what;
        Bytes adv, idx;
    } cases[] = {
        {"empty", {}, {}},
        {"unknown commands", {0x22, 0, 0x22, 17, 0x22, 255, 0x22, 12}, {}},
        {"label 517, other entries unused",
         {0x22, 1, 5, 2, 0x02, 0x80, 0x22, 12},
         [] { Bytes t(1036, 0); t[1034] = 4; return t; }()},
        {"unreferenced entries: mid-item, beyond the end, zero",
         {0x02, 0x80, 0x02, 0x80, 0x22, 12},
         {1, 0, 0x34, 0x12, 0, 0, 4, 0}},
        {"odd-length table", {0x22, 12}, {2, 0, 7}},
        {"table longer than its labels", {0x22, 12}, Bytes(20, 0)},
        {"two labels at one place, out of order",
         {0x22, 1, 1, 0, 0x22, 1, 0, 0, 0x22, 12},
         {8, 0, 8, 0, 4, 0}},
        {"jump to an entry past the table", {0x22, 1, 9, 0, 0x22, 12}, {0, 0}},
        {"bank byte 4", {0x22, 1, 0, 4, 0x22, 12}, {}},
        {"FFh then another byte is a character", {0xFF, 0x41, 0xFF, 0xFF, 0x22, 12}, {}},
        {"character with no Unicode form (NEC row 13)", {0x07, 0x20, 0x22, 12}, {}},
        {"lone trailing byte", {0x02, 0x80, 0x05}, {}},
        {"lone command byte", {0x22}, {}},
        {"command cut off", {0x22, 5, 1, 2}, {}},
        {"flag op 0 and 11, branch op 13, window_style 2",
         {0x22, 4, 1, 0, 1, 0x22, 4, 1, 11, 1, 0x22, 5, 1, 13, 1, 0, 0, 0x22, 10, 2}, {0, 0}},
        {"choice with an FFh 00h end mark",
         {0x22, 6, 1, 0x82, 0xA0, 0xFF, 0x00, 0, 0, 0x22, 12}, {0, 0}},
        {"choice without answers", {0x22, 6, 0, 0x22, 12}, {}},
        {"choice with ten answers",
         {0x22, 6, 10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
          0, 0, 0, 0, 0, 0, 0, 0, 0},
         {0, 0}},
        {"good choice", {0x22, 6, 2, 0x82, 0xCD, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 0x22, 12},
         {0, 0, 13, 0}},
        {"choice label in bank 4", {0x22, 6, 1, 0xFF, 0xFF, 0, 4}, {}},
        {"story text", {0x02, 0x80, 0x01, 0x21, 0x0A, 0x5F, 0x01, 0x20, 0x02, 0x40}, {}},
    };
    for (const Case& c : cases) expect_round_trip(c.adv, c.idx, c.what);
}

// Any bytes the player can load survive, not only the cases above.
TEST(StoryCompiler, DecompileRoundTripOfRandomFiles) {
    // The seed is fixed and the standard defines this generator's sequence, so each run tests the
    // same files and a failing number can be looked up again.
    std::mt19937 rng(12345);
    // Two bytes in three come from this list, which holds 22h, the start of a command, FFh, used
    // in end marks and pages, and several command numbers. With evenly spread bytes a command
    // would start only about once in 256.
    const uint8_t favourites[] = {0x22, 0xFF, 0x00, 0x01, 0x02, 0x04, 0x06, 0x0C, 0x80};
    for (int i = 0; i < 300; ++i) {
        // Lengths run from 0 to 199 and 0 to 39, so empty files and tables of odd length turn up
        // too.
        Bytes adv(rng() % 200), idx(rng() % 40);
        for (auto& b : adv) b = (rng() % 3) ? favourites[rng() % std::size(favourites)] : uint8_t(rng());
        // Half of the bytes range from 0 to one past the script's length, so that many entries
        // fall inside it or just beyond. The + 2 also keeps the divisor above zero for an empty
        // script.
        for (auto& b : idx) b = (rng() % 2) ? uint8_t(rng() % (adv.size() + 2)) : uint8_t(rng() % 3);
        expect_round_trip(adv, idx, "random file " + std::to_string(i));
        // Stops at the first bad file, as the helper's ASSERT does not end this loop; otherwise
        // hundreds of dumps could follow.
        if (HasFailure()) break;
    }
}

TEST(StoryCompiler, DecompileRefusesWhatThePlayerCannotLoad) {
    // Each input is one byte over a limit: 64,000 bytes of script, and 2,048 of table, which is
    // 1,024 labels of two bytes.
    EXPECT_THROW(story::decompile(Bytes(64001, 0x22), Bytes{}, 1), std::runtime_error);
    EXPECT_THROW(story::decompile(Bytes{}, Bytes(2049, 0), 1), std::runtime_error);
}

// The demo game's stories, whichever are in the source tree.
TEST(StoryCompiler, DemoGameStoriesRoundTrip) {
    namespace fs = std::filesystem;
    fs::path game = fs::path(QUEN_SOURCE_DIR) / "game";
    int n = 0;
    std::error_code ec;
    // With the error code a missing folder gives false instead of an exception, and the count at
    // the end then reports it.
    if (fs::is_directory(game, ec))
        for (const auto& e : fs::recursive_directory_iterator(game, ec)) {
            if (e.path().extension() != ".story") continue;
            std::ifstream f(e.path(), std::ios::binary);
            std::stringstream s;
            s << f.rdbuf();
            auto r = story::compile(s.str(), e.path().string());
            ASSERT_TRUE(r.ok()) << story::format(r.diagnostics[0]);
            std::string src = story::decompile(r.story.adv, r.story.idx, r.story.number);
            auto back = story::compile(src, "back.story");
            ASSERT_TRUE(back.ok()) << e.path();
            EXPECT_EQ(back.story.adv, r.story.adv) << e.path();
            EXPECT_EQ(back.story.idx, r.story.idx) << e.path();
            ++n;
        }
    // Without this the test would pass when the loop had found nothing to compile.
    EXPECT_GT(n, 0) << "no demo game stories in " << game;
}

// The command line: files written, exit statuses.
TEST(StoryCompiler, CommandLine) {
    namespace fs = std::filesystem;
    fs::path dir = fs::path(::testing::TempDir()) / "quen_story_cli";
    // Clears what an earlier run left, which could otherwise satisfy or break the checks on which
    // files exist.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before a command reads it.
    auto write = [&](const char* name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary) << text;
    };
    write("a.story", "@story_number 3\nあ\n*unused\n@end\n");
    write("bad.story", "@story_number 4\n@jupm\n");
    // Returns the exit status, or -1 if the command did not end normally. Each run overwrites
    // err.txt, so err() must be called before the next run.
    auto run = [&](const std::string& args) {
        std::string cmd = std::string(QUEN_STORY_BINARY) + " " + args + " 2>" +
                          (dir / "err.txt").string();
        int st = std::system(cmd.c_str());
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    };
    auto err = [&] {
        std::ifstream f(dir / "err.txt");
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    };
    const std::string d = dir.string() + "/";
    // The output is named by the story number, not by the source: a.story declares 3 and gives
    // STORY03. The out folder does not exist yet, and the command creates it.
    EXPECT_EQ(run("compile " + d + "a.story -o " + d + "out"), 0);
    EXPECT_TRUE(fs::exists(dir / "out" / "STORY03.ADV"));
    // One label makes one entry of two bytes, even though nothing jumps to it.
    EXPECT_EQ(fs::file_size(dir / "out" / "STORY03.IDX"), 2u);
    EXPECT_EQ(run("check " + d + "a.story"), 0);
    EXPECT_NE(err().find("a.story:3:1: warning: label 'unused' is never jumped to"), std::string::npos);
    // A number in the file name that differs from the declared one is only a warning, so the
    // status stays 0.
    write("story05.story", "@story_number 6\n@end\n");
    EXPECT_EQ(run("check " + d + "story05.story"), 0);
    EXPECT_NE(err().find("story05.story:1:1: warning: the file is named for story 5"), std::string::npos);
    // One bad source among several is enough for status 1, though the other is good.
    EXPECT_EQ(run("check " + d + "a.story " + d + "bad.story"), 1);
    EXPECT_NE(err().find("bad.story:2:1: error: unknown command '@jupm'"), std::string::npos);
    EXPECT_EQ(run("compile " + d + "bad.story -o " + d + "out"), 1);
    EXPECT_FALSE(fs::exists(dir / "out" / "STORY04.ADV"));
    // Only the script is named; the table is found beside it. The compiled result is STORY03
    // again, so the number was taken over from the file name.
    EXPECT_EQ(run("decompile " + d + "out/STORY03.ADV -o " + d + "back.story"), 0);
    EXPECT_EQ(run("compile " + d + "back.story -o " + d + "again"), 0);
    auto bytes = [](const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    };
    EXPECT_EQ(bytes(dir / "again" / "STORY03.ADV"), bytes(dir / "out" / "STORY03.ADV"));
    EXPECT_EQ(bytes(dir / "again" / "STORY03.IDX"), bytes(dir / "out" / "STORY03.IDX"));
}

// check --game: the numbered files the stories ask for, as the player would find them.
TEST(StoryCompiler, CheckKnowsTheGameFolder) {
    namespace fs = std::filesystem;
    fs::path dir = fs::path(::testing::TempDir()) / "quen_story_game";
    fs::remove_all(dir);
    fs::create_directories(dir / "game");
    auto write = [&](const fs::path& p, const std::string& text) {
        std::ofstream(p, std::ios::binary) << text;
    };
    fs::copy_file(fs::path(QUEN_BUILD_DIR) / "game" / "PIC001.MI3", dir / "game" / "pic001.mi3");
    write(dir / "game" / "PIC002.MI3", "not a picture");
    write(dir / "game" / "BGM03.PAI", "MThd");
    write(dir / "game" / "STORY08.ADV", "");
    const std::string body =
        "@story_number 1\n@picture 1\n@picture 2\n@picture 4\n@music 3\n@music 5\n@music 0\n"
        "あ\n@page\n@branch 1 eq 1 eight\n@story 9\n*eight\n@story 8\n";
    write(dir / "game" / "story01.story", body);
    write(dir / "story01.story", body);
    auto run = [&](const std::string& args) {
        std::string cmd = std::string(QUEN_STORY_BINARY) + " check " + args + " 2>" +
                          (dir / "err.txt").string();
        std::system(cmd.c_str());
        std::ifstream f(dir / "err.txt");
        std::vector<int> lines;
        for (std::string l; std::getline(f, l);)
            if (l.find(": warning: ") != std::string::npos)
                lines.push_back(std::stoi(l.substr(l.find(".story:") + 7)));
        return lines;
    };
    // Found in the sources' folder, or given; a folder without game files is not taken for one.
    const std::vector<int> faults{3, 4, 6, 11};  // bad picture, no picture, no music, no story 9
    EXPECT_EQ(run((dir / "game" / "story01.story").string()), faults);
    EXPECT_EQ(run((dir / "story01.story").string() + " --game " + (dir / "game").string()), faults);
    EXPECT_EQ(run((dir / "story01.story").string()), (std::vector<int>{11, 13}));

    // Text over a picture whose colours 0 and 15 are not black and white: a plain black picture
    // (16 black entries), a red one whose colour 15 is black; over a good one, nothing.
    auto plain = [](int, int) { return 1; };
    pc98::Palette black{}, red{};
    for (auto& e : red) e = pc98::PaletteEntry{{15}, {0}, {0}};
    red[0] = {};
    red[15] = {};
    menu_test::write_picture((dir / "game" / "PIC005.MI3").string(), plain, black);
    menu_test::write_picture((dir / "game" / "PIC006.MI3").string(), plain, red);
    write(dir / "game" / "story01.story",
          "@story_number 1\n@picture 1\nあ\n@page\n@picture 5\n@flag 1 set 1\nい\n@page\n"
          "@picture 6\nう\n@page\n@picture 5\nえ\n@page\n@end\n");
    EXPECT_EQ(run((dir / "game" / "story01.story").string()), (std::vector<int>{7, 10}));
}

// proof: every page of every route, as the player shows it, with the line each page starts at.
TEST(StoryCompiler, ProofWritesEveryPageOfEveryRoute) {
    namespace fs = std::filesystem;
    fs::path dir = fs::path(::testing::TempDir()) / "quen_story_proof";
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "s.story", std::ios::binary)
        << "@story_number 7\n@picture 3\n一頁目。\n@page\nどうする？\n@choice\n- 右 -> r\n"
           "- 左 -> l\n*r\n@picture 1\n右へ。\n@page\n@end\n*l\n左へ。\n@page\n@end\n";
    std::string cmd = std::string(QUEN_STORY_BINARY) + " proof " + (dir / "s.story").string() +
                      " -o " + (dir / "out").string() + " >" + (dir / "log.txt").string() + " 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    int pngs = 0;
    for (const auto& e : fs::directory_iterator(dir / "out")) pngs += e.path().extension() == ".png";
    EXPECT_EQ(pngs, 5);  // four pages (the question's included) and the contact sheet
    std::ifstream log(dir / "log.txt");
    std::string line;
    std::getline(log, line);
    EXPECT_EQ(line, "4 pages in " + (dir / "out").string());
    // Each page as the screen shows it: the two routes differ, and the game folder is left alone.
    auto bytes = [](const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    };
    EXPECT_NE(bytes(dir / "out" / "story07-003.png"), bytes(dir / "out" / "story07-004.png"));
    EXPECT_FALSE(fs::exists(dir / "out" / ".proof-game"));

    // An answer that loops back to its question reaches a situation played before: the run ends
    // there, and each page is written once.
    std::ofstream(dir / "loop.story", std::ios::binary)
        << "@story_number 1\n*top\n@picture 1\nどうする？\n@choice\n- もう一度 -> top\n- やめる -> fin\n*fin\n"
           "おわり。\n@page\n@end\n";
    auto proof = [&](const std::string& source) {
        std::string c = std::string(QUEN_STORY_BINARY) + " proof " + (dir / source).string() + " -o " +
                        (dir / "out2").string() + " >" + (dir / "log.txt").string() + " 2>&1";
        int status = std::system(c.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    ASSERT_EQ(proof("loop.story"), 0);
    EXPECT_EQ(bytes(dir / "log.txt"), "2 pages in " + (dir / "out2").string() + "\n");
    // A story that changes to itself with no wait is stopped, naming the story and the line.
    std::ofstream(dir / "e.story", std::ios::binary) << "@story_number 2\n@picture 1\n@story 2\n";
    EXPECT_EQ(proof("e.story"), 1);
    const std::string log2 = bytes(dir / "log.txt");
    EXPECT_NE(log2.find("story 2 (" + (dir / "e.story").string() + ":"), std::string::npos) << log2;
    EXPECT_NE(log2.find("goes on without ever waiting for the reader"), std::string::npos) << log2;
}

}  // namespace
