#include <gtest/gtest.h>

#include <set>

#include "hw.h"
#include "input/keyboard.h"
#include "input/mouse.h"
#include "pc98/mouse_driver.h"
#include "script/interpreter.h"
#include "script/story.h"
#include "script/story_fixture.h"
#include "shell/fatal.h"
#include "text/glyph.h"
#include "text/message_window.h"

namespace story_test {
namespace {

constexpr uint16_t kLine0 = 25610;
// Spare lines for the input script. Two polls with nothing drawn between them (around a
// punctuation mark without a pause, say) make an idle point, which takes a line meant for the
// next wait.
constexpr const char* kSpare = "frames 1\nframes 1\nframes 1\n";

// The first idle point at ScriptPos pos.
const Seen* at_pos(const std::vector<Seen>& seen, uint16_t pos) {
    for (const Seen& s : seen)
        if (s.pos == pos) return &s;
    return nullptr;
}

class Interpreter : public StoryTest {};

// Where the text position stands when the page break after n characters waits.
TEST_F(Interpreter, TextLayoutAcrossLines) {
    struct Case {
        int chars;
        uint16_t offset, line, column;
    } cases[] = {
        {1, kLine0 + 2, 0, 1},
        {29, kLine0 + 58, 0, 29},
        {30, kLine0 + 1280, 1, 0},       // the 30th ends the line
        {31, kLine0 + 1280 + 2, 1, 1},   // the 31st starts the next one at x = 80
        {90, kLine0 + 3 * 1280, 3, 0},
        {119, kLine0 + 3 * 1280 + 58, 3, 29},
    };
    for (const Case& c : cases) {
        start("key RETURN\n");
        write_story(1, kana(c.chars) + "@page\n@end\n");
        std::vector<uint8_t> last_cell;
        host->on_idle = [&](pc98::Machine&, int) {
            seen.push_back(Seen{ScriptPos, TextOffset, TextLine, TextColumn, 0});
            if (seen.size() == 1) last_cell = cell(uint16_t(c.offset - 2));
        };
        ASSERT_TRUE(play(1)) << c.chars;
        // The last character sits just before the position, at x = 80 after a line end.
        if (c.chars == 31) {
            EXPECT_EQ(last_cell, reference_cell(0x82DC, kLine0 + 1280)) << "ま at line 1, x 80";
        }
        if (c.chars == 29) {
            EXPECT_EQ(last_cell, reference_cell(0x82D6, kLine0 + 56)) << "へ at column 28";
        }
        ASSERT_FALSE(seen.empty()) << c.chars;
        EXPECT_EQ(seen[0].pos, 2 * c.chars) << c.chars;
        EXPECT_EQ(seen[0].offset, c.offset) << c.chars;
        EXPECT_EQ(seen[0].line, c.line) << c.chars;
        EXPECT_EQ(seen[0].column, c.column) << c.chars;
    }
}

// The 120th character waits at once, and a page break right after it asks again.
TEST_F(Interpreter, FullPageThenPageBreakAsksTwice) {
    start("key RETURN\n" + std::string(kSpare) + "key RETURN\n");
    write_story(1, kana(120) + "@page\n@end\n");
    ASSERT_TRUE(play(1));
    std::vector<uint16_t> waits;
    for (const Seen& s : seen)
        if (waits.empty() || waits.back() != s.pos) waits.push_back(s.pos);
    EXPECT_EQ(waits, (std::vector<uint16_t>{238, 240}));  // inside the 120th, then the break
    EXPECT_EQ(seen[0].offset, kLine0);
    EXPECT_EQ(seen[0].line, 0);
    EXPECT_EQ(seen[0].column, 0);
    // One press is not enough: the player is still asked at the page break.
    start("key RETURN\n" + std::string(kSpare));
    write_story(1, kana(120) + "@page\n@end\n");
    EXPECT_FALSE(play(1));
    EXPECT_EQ(seen.back().pos, 240);
}

// A held button or key, or CAPS locked, draws without delays but never passes a page end.
TEST_F(Interpreter, SkipHeldDropsDelaysButNotPageEnds) {
    struct Case {
        const char* what;
        int hold;  // 0 none, 1 CAPS, 2 left, 3 right, 4 RETURN
        const char* input;
    } cases[] = {
        {"nothing held", 0, "key RETURN\n"},
        {"CAPS locked", 1, "caps on\nkey RETURN\n"},
        {"left button", 2, "release LBUTTON\nclick left\n"},
        {"right button", 3, "release RBUTTON\nclick left\n"},
        {"RETURN", 4, "release RETURN\nkey RETURN\n"},
    };
    for (const Case& c : cases) {
        start(c.input);
        if (c.hold == 2) host->mouse_buttons(*m, 1);
        if (c.hold == 3) host->mouse_buttons(*m, 2);
        if (c.hold == 4) m->post_key(0x1C);
        write_story(1, "@char_delay 10\n" + kana(3) + "@page\n@end\n");
        int64_t t0 = m->frame_count().n;
        ASSERT_TRUE(play(1)) << c.what;
        ASSERT_FALSE(seen.empty()) << c.what << ": the held input passed the page end";
        EXPECT_EQ(seen[0].pos, 9) << c.what;
        int64_t frames = seen[0].frame - t0;
        if (c.hold == 0) EXPECT_GE(frames, 28) << c.what;
        else EXPECT_LE(frames, 2) << c.what;
    }
}

TEST_F(Interpreter, PunctuationPause) {
    struct Case {
        const char* what;
        std::string body;
        bool caps;
        int min_frames, max_frames;
    } cases[] = {
        {"default 12 after each of 、 and 。", "あ、い。う\n", false, 22, 25},
        {"set to 5", "@punctuation_delay 5\nあ、い。う\n", false, 8, 11},
        {"set to 0", "@punctuation_delay 0\nあ、い。う\n", false, 0, 5},
        {"other punctuation has none", "あ！い？う・\n", false, 0, 1},
        {"skipped while CAPS is locked", "あ、い。う\n", true, 0, 5},
    };
    for (const Case& c : cases) {
        start(std::string(c.caps ? "caps on\n" : "") + kSpare + "key RETURN\n");
        write_story(1, c.body + "@page\n@end\n");
        int64_t t0 = m->frame_count().n;
        ASSERT_TRUE(play(1)) << c.what;
        uint16_t page = uint16_t(c.body.find("@punc") == 0 ? 13 : 10);
        if (c.body.find("・") != std::string::npos) page = 12;
        const Seen* w = at_pos(seen, page);
        ASSERT_NE(w, nullptr) << c.what;
        // Without a pause, the polls before and after a punctuation mark meet with nothing in
        // between, an idle point that lets a frame pass and takes a spare input line.
        int64_t frames = w->frame - t0;
        EXPECT_GE(frames, c.min_frames) << c.what;
        EXPECT_LE(frames, c.max_frames) << c.what;
    }
}

// Flag operations on flag 3, with flag 4 as the second operand of the _flag forms.
TEST_F(Interpreter, FlagOperations) {
    struct Case {
        std::string command;
        uint8_t x, y, want;
    } cases[] = {
        {"@flag 3 set 7", 1, 9, 7},
        {"@flag 3 set_flag 4", 1, 9, 9},
        {"@flag 3 or 0xf0", 0x0F, 0, 0xFF},
        {"@flag 3 or_flag 4", 0x0F, 0x30, 0x3F},
        {"@flag 3 clear_bits 0x0f", 0xFF, 0, 0xF0},
        {"@flag 3 clear_bits_flag 4", 0xFF, 0x81, 0x7E},
        {"@flag 3 add 10", 250, 0, 4},                 // wraps
        {"@flag 3 add_flag 4", 200, 100, 44},
        {"@flag 3 subtract 5", 3, 0, 254},             // wraps
        {"@flag 3 subtract_flag 4", 3, 4, 255},
        {"@flag 3 set_flag 3", 77, 0, 77},             // the same flag on both sides
        {"@flag 3 clear_bits_flag 3", 0xA5, 0, 0},
        {"@flag 3 add_flag 3", 200, 0, 144},
        {"@flag 3 subtract_flag 3", 200, 0, 0},
        {"@bytes 22 04 03 00 05", 42, 0, 42},          // op 0: nothing
        {"@bytes 22 04 03 0b 05", 42, 0, 42},          // op 11: nothing
        {"@bytes 22 04 03 ff 05", 42, 0, 42},
    };
    for (const Case& c : cases) {
        start();
        write_story(1, c.command + "\n@flag 5 add 1\n@end\n");
        FlagBank[3] = c.x;
        FlagBank[4] = c.y;
        ASSERT_TRUE(play(1)) << c.command;
        EXPECT_EQ(FlagBank[3], c.want) << c.command;
        EXPECT_EQ(FlagBank[5], 1) << c.command << ": the next item was not the one 5 bytes on";
    }
}

TEST_F(Interpreter, Comparisons) {
    struct Case {
        std::string op;
        uint8_t x, y, b;
        bool holds;
    } cases[] = {
        {"eq", 5, 0, 5, true},         {"eq", 5, 0, 6, false},
        {"eq_flag", 5, 5, 4, true},    {"eq_flag", 5, 6, 4, false},
        {"ne", 5, 0, 6, true},         {"ne", 5, 0, 5, false},
        {"ne_flag", 5, 6, 4, true},    {"ne_flag", 5, 5, 4, false},
        {"lt", 3, 0, 5, true},         {"lt", 5, 0, 5, false},
        {"lt", 200, 0, 100, false},    {"lt", 100, 0, 200, true},   // unsigned
        {"lt_flag", 3, 5, 4, true},    {"lt_flag", 5, 5, 4, false},
        {"gt", 200, 0, 100, true},     {"gt", 100, 0, 200, false},
        {"gt", 5, 0, 5, false},        {"gt_flag", 200, 100, 4, true},
        {"gt_flag", 100, 200, 4, false},
        {"all_bits", 0xF3, 0, 0x03, true}, {"all_bits", 0xF1, 0, 0x03, false},
        {"all_bits", 0x00, 0, 0x00, true},
        {"all_bits_flag", 0xF3, 0x03, 4, true}, {"all_bits_flag", 0xF1, 0x03, 4, false},
        {"no_bits", 0xF0, 0, 0x0F, true},  {"no_bits", 0xF1, 0, 0x0F, false},
        {"no_bits_flag", 0xF0, 0x0F, 4, true}, {"no_bits_flag", 0xF1, 0x0F, 4, false},
        // The same flag on both sides.
        {"eq_flag", 9, 0, 3, true},    {"ne_flag", 9, 0, 3, false},
        {"lt_flag", 9, 0, 3, false},   {"gt_flag", 9, 0, 3, false},
        {"all_bits_flag", 9, 0, 3, true}, {"no_bits_flag", 9, 0, 3, false},
        {"no_bits_flag", 0, 0, 3, true},
    };
    for (const Case& c : cases) {
        std::string what = c.op + " " + std::to_string(c.x) + " " + std::to_string(c.b);
        start();
        write_story(1, "@branch 3 " + c.op + " " + std::to_string(c.b) +
                           " yes\n@flag 9 set 1\n@end\n*yes\n@flag 9 set 2\n@end\n");
        FlagBank[3] = c.x;
        FlagBank[4] = c.y;
        ASSERT_TRUE(play(1)) << what;
        EXPECT_EQ(FlagBank[9], c.holds ? 2 : 1) << what;
    }
    // Comparisons outside the table never hold and go on 7 bytes after the command.
    for (const char* op : {"00", "0d", "ff"}) {
        start();
        write_story(1, std::string("*yes 0\n@bytes 22 05 03 ") + op +
                           " 05 00 00\n@flag 9 add 1\n@end\n");
        FlagBank[3] = 5;
        ASSERT_TRUE(play(1)) << op;
        EXPECT_EQ(FlagBank[9], 1) << op;
    }
}

int cells_of(int v) { return v >= 100 ? 3 : v >= 10 ? 2 : 1; }

// show_number draws the full-width digits, as many cells as the number has digits.
TEST_F(Interpreter, ShowNumberDigits) {
    for (auto [v, cells] : {std::pair{0, 1}, {42, 2}, {100, 3}, {255, 3}, {9, 1}, {10, 2}, {99, 2}}) {
        start(std::string(kSpare) + "key RETURN\n");
        write_story(1, "あ\n@show_number 7\n@page\n@end\n");
        FlagBank[7] = uint8_t(v);
        std::vector<std::vector<uint8_t>> drawn;
        host->on_idle = [&](pc98::Machine&, int) {
            seen.push_back(Seen{ScriptPos, TextOffset, TextLine, TextColumn, 0});
            drawn.clear();
            for (int i = 0; i < cells_of(v); ++i) drawn.push_back(cell(uint16_t(kLine0 + 2 + 2 * i)));
        };
        ASSERT_TRUE(play(1)) << v;
        std::string digits = std::to_string(v);
        ASSERT_EQ(drawn.size(), digits.size());
        for (size_t i = 0; i < digits.size(); ++i)
            EXPECT_EQ(drawn[i], reference_cell(uint16_t(0x824F + (digits[i] - '0')),
                                               uint16_t(kLine0 + 2 + 2 * i)))
                << v << " digit " << i;
        ASSERT_FALSE(seen.empty()) << v;
        const Seen* w = &seen.back();  // the page break's wait
        EXPECT_EQ(w->pos, 5) << v;
        EXPECT_EQ(w->column, 1 + cells) << v;
        EXPECT_EQ(w->offset, kLine0 + 2 * (1 + cells)) << v;
    }
}

// A two-digit number whose first digit lands in the last cell of the page: that digit, the
// page-end wait, and the second digit at line 0, column 0 of a fresh window.
TEST_F(Interpreter, ShowNumberAcrossThePageEnd) {
    start("key RETURN\n" + std::string(kSpare) + "key RETURN\n");
    write_story(1, kana(119) + "@show_number 7\n@page\n@end\n");
    FlagBank[7] = 42;
    ASSERT_TRUE(play(1));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].pos, 241);  // past the operand already
    EXPECT_EQ(seen[0].offset, kLine0);
    EXPECT_EQ(seen[0].column, 0);
    EXPECT_EQ(seen.back().pos, 241);  // the page break after it
    EXPECT_EQ(seen.back().offset, kLine0 + 2);
    EXPECT_EQ(seen.back().line, 0);
    EXPECT_EQ(seen.back().column, 1);
}

// A number before any story text starts a window at line 0 instead of drawing outside it.
TEST_F(Interpreter, ShowNumberBeforeAnyText) {
    start(std::string(kSpare) + "key RETURN\n");
    write_story(1, "@show_number 7\n@page\n@end\n");
    FlagBank[7] = 5;
    EXPECT_EQ(TextOffset, 24884);
    ASSERT_TRUE(play(1));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].offset, kLine0 + 2);
    EXPECT_EQ(seen[0].column, 1);
}

TEST_F(Interpreter, WindowStyle) {
    start();
    write_story(1, "あ\n@window_style light\n@end\n");
    ASSERT_TRUE(play(1));
    EXPECT_EQ(ShadeMode, 0xFF);
    EXPECT_EQ(TextColour, 0x00);
    EXPECT_EQ(WindowShown, 0);
    start();
    write_story(1, "@window_style light\nあ\n@window_style dark\n@end\n");
    ASSERT_TRUE(play(1));
    EXPECT_EQ(ShadeMode, 0);
    EXPECT_EQ(TextColour, 0xFF);
    start();
    write_story(1, "@bytes 22 0a 02\n@end\n");
    try {
        play(1);
        FAIL() << "window_style 2 went on";
    } catch (const FatalExit& e) {
        EXPECT_EQ(e.code, 2);
        EXPECT_EQ(e.message, "Color code is bad.");
    }
}

// nop and the numbers outside the table take exactly two bytes.
TEST_F(Interpreter, UnknownCommandNumbersAreSkipped) {
    for (const char* cmd : {"@bytes 22 00", "@bytes 22 11", "@bytes 22 ff", "@nop"}) {
        start();
        write_story(1, std::string(cmd) + "\n@flag 1 set 7\n@end\n");
        ASSERT_TRUE(play(1)) << cmd;
        EXPECT_EQ(FlagBank[1], 7) << cmd;
    }
}

TEST_F(Interpreter, JumpToLabel517) {
    start();
    write_story(1, "@jump far\n@flag 1 set 1\n@end\n*near\n@flag 1 set 3\n@end\n"
                   "*far 517\n@flag 1 set 2\n@end\n");
    ASSERT_TRUE(play(1));
    EXPECT_EQ(ScriptImage[2], 5);
    EXPECT_EQ(ScriptImage[3], 2);
    EXPECT_EQ(FlagBank[1], 2);
}

// story keeps the text position, the flags and the delays, and goes on at offset 0.
TEST_F(Interpreter, StoryInMidStory) {
    start("key RETURN\n");
    write_story(1, "@flag 2 set 9\n" + kana(3) + "@story 2\n@flag 2 set 1\n@end\n");
    write_story(2, "え\n@page\n@end\n");
    ASSERT_TRUE(play(1));
    EXPECT_EQ(LoadedStory, 2);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].pos, 2);
    EXPECT_EQ(seen[0].column, 4);
    EXPECT_EQ(seen[0].offset, kLine0 + 8);
    EXPECT_EQ(FlagBank[2], 9);
}

// Running past the loaded bytes, or jumping there, ends the story as end does.
TEST_F(Interpreter, EndOfTheLoadedBytes) {
    struct Case {
        const char* what;
        std::string body;
    } cases[] = {
        {"text without end", "あ\n"},
        {"jump to a label at the end", "@jump fin\n@flag 1 set 1\n*fin\n"},
        {"jump to an offset past the end", "@label far 0 60000\n@jump far\n"},
        {"command cut off", "あ\n@bytes 22 05 03\n"},
        {"choice record cut off", "@bytes 22 06 02 82 a0 ff ff\n"},
        {"lone byte", "@bytes 02\n"},
        {"empty story", ""},
    };
    for (const Case& c : cases) {
        start();
        // A longer story first: its bytes stay behind the shorter one's end.
        write_story(1, "@nop\n@nop\n@nop\n@nop\n@nop\n@nop\n@nop\n@nop\n@flag 1 set 1\n@end\n");
        write_story(2, c.body);
        load_story(1);
        machine().text().put("left over");
        machine().text().window_top = 5;
        ASSERT_TRUE(play(2)) << c.what;
        EXPECT_EQ(FlagBank[1], 0) << c.what;
        auto& t = machine().text();
        EXPECT_EQ(t.window_top, 1) << c.what;
        EXPECT_EQ(t.window_right, 80) << c.what;
        EXPECT_EQ(t.dump(t.shown_page).find("left over"), std::string::npos) << c.what;
        EXPECT_EQ(t.current().attribute & 0xE0, 0xE0) << c.what;
        EXPECT_EQ(MouseState.pointer_y, 200) << c.what;
    }
}

TEST_F(Interpreter, BankByteFourEndsTheProgram) {
    for (const char* cmd : {"@bytes 22 01 00 04", "@bytes 22 05 03 01 00 ff 04",
                            "@bytes 22 01 ff ff"}) {
        start();
        write_story(3, std::string(cmd) + "\n@end\n");
        try {
            play(3);
            ADD_FAILURE() << cmd << " went on";
        } catch (const FatalExit& e) {
            EXPECT_EQ(e.code, 3) << cmd;
            EXPECT_EQ(e.message, "Can not read story files.") << cmd;
        }
    }
}

// At a page end the right button or ESC peeks at the bare picture and the wait goes on.
TEST_F(Interpreter, PeekAtAPageEndKeepsWaiting) {
    start("click right\nclick left\nkey ESC\nkey SPACE\nkey RETURN\n" + std::string(kSpare) +
          "key RETURN\n");
    write_story(1, "あ\n@page\nい\n@page\n@end\n");
    ASSERT_TRUE(play(1));
    std::set<uint16_t> waits;
    for (const Seen& s : seen) waits.insert(s.pos);
    EXPECT_EQ(waits, (std::set<uint16_t>{2, 6}));
}

}  // namespace
}  // namespace story_test
