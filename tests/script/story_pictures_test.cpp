#include <gtest/gtest.h>

#include "graphics/picture.h"
#include "graphics/picture_fixture.h"
#include "hw.h"
#include "pc98/graphics_driver.h"
#include "script/interpreter.h"
#include "script/story.h"
#include "script/story_fixture.h"
#include "story/story_code.h"
#include "story_compiler.h"
#include "text/message_window.h"

namespace story_test {
namespace {

constexpr uint16_t kLine0 = 25610;

// Stories over real pictures: the picture block and palette area as start-up leaves them.
class StoryPictures : public StoryTest {
protected:
    void start_with_picture(const std::string& input) {
        start(input);
        pc98::FarPtr wa = m->graphics_driver().work_area();
        PaletteArea = pc98::FarPtr{wa.seg, uint16_t(wa.off + pc98::GraphicsDriver::kPaletteOffset)};
        PictureBuffer = *m->dos_alloc(4000);
        picture_fixture::write_file(dir / "PIC001.MI3",
                                    picture_fixture::png_of(picture_fixture::pattern_picture(640, 400, 16, 3)));
    }
};

// A picture or a screen clear starts the next text at line 0, column 0 of a fresh window.
TEST_F(StoryPictures, PictureAndClearRestartTheTextAtLine0) {
    for (const char* cmd : {"@picture 1", "@clear 1", "@clear 2"}) {
        start_with_picture("key RETURN\n");
        write_story(1, kana(40) + cmd + "\nま\n@page\n@end\n");
        std::vector<uint8_t> first;
        host->on_idle = [&](pc98::Machine&, int) {
            seen.push_back(Seen{ScriptPos, TextOffset, TextLine, TextColumn, 0});
            first = cell(kLine0);
        };
        ASSERT_TRUE(play(1)) << cmd;
        ASSERT_EQ(seen.size(), 2u) << cmd;
        EXPECT_EQ(seen[0].offset, kLine0 + 2) << cmd;
        EXPECT_EQ(seen[0].line, 0) << cmd;
        EXPECT_EQ(seen[0].column, 1) << cmd;
        EXPECT_EQ(WindowShown, 1) << cmd;
        // The character is drawn in the first cell (the same glyph over a cleared window).
        if (std::string(cmd) != "@picture 1") {
            EXPECT_EQ(first, reference_cell(0x82DC, kLine0)) << cmd;
        }
    }
}

// Text, then a picture smaller than the screen: peeking shows the pictures alone, and the next
// window is rebuilt from them as if the text had never been there (no ghost text under it).
TEST_F(StoryPictures, AnInsetPictureKeepsTextOutOfTheBackPage) {
    using picture_fixture::Picture;
    const Picture full = picture_fixture::pattern_picture(640, 400, 16, 3);  // PIC001
    Picture inset = picture_fixture::pattern_picture(203, 70, 7, 9);
    inset.x = 117, inset.y = 290;  // over the window's top edge, off the byte grid
    struct Run {
        std::vector<uint8_t> waiting[4];  // page 0 at the page wait
        std::vector<int> peeked;          // the pixels on display while peeking
        int peeks = 0;
    };
    auto run = [&](const std::string& before_inset) {
        Run r;
        start_with_picture("key ESC\nkey RETURN\nkey RETURN\n");
        picture_fixture::write_file(dir / "PIC002.MI3", picture_fixture::png_of(inset));
        write_story(1, "@picture 1\n" + before_inset + "@picture 2\nま\n@page\n@end\n");
        host->on_idle = [&](pc98::Machine& mach, int) {
            if (r.waiting[0].empty())
                for (int pl = 0; pl < 4; ++pl) r.waiting[pl].assign(mach.plane(0, pl), mach.plane(0, pl) + 32000);
            if (mach.display_page() == 1 && r.peeks++ == 0)
                for (int y = 0; y < 400; ++y)
                    for (int x = 0; x < 640; ++x) r.peeked.push_back(mach.pixel(1, x, y));
        };
        EXPECT_TRUE(play(1));
        return r;
    };
    const Run bare = run(""), after_text = run(kana(60) + "\n");
    ASSERT_GT(after_text.peeks, 0);
    ASSERT_EQ(after_text.peeked.size(), 640u * 400u);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x) {
            bool in = x >= inset.x && x < inset.x + inset.width && y >= inset.y && y < inset.y + inset.height;
            int want = in ? inset.at(x - inset.x, y - inset.y) : full.at(x, y);
            ASSERT_EQ(after_text.peeked[size_t(y) * 640 + size_t(x)], want) << x << "," << y;
        }
    for (int pl = 0; pl < 4; ++pl) EXPECT_EQ(after_text.waiting[pl], bare.waiting[pl]) << "plane " << pl;
}

// What a story page over a picture looks like (a screenshot to look at).
TEST_F(StoryPictures, ScreenshotOfAPage) {
    start_with_picture("shot story_page.png\nkey RETURN\n");
    // The demo game's first scene when the build has drawn it.
    std::filesystem::path art = std::filesystem::path(QUEN_BUILD_DIR) / "demo-art/PIC001.png";
    std::error_code ec;
    if (std::filesystem::exists(art, ec))
        std::filesystem::copy_file(art, dir / "PIC001.MI3",
                                   std::filesystem::copy_options::overwrite_existing, ec);
    write_story(1, "@picture 1\n@window_style dark\n"
                   "むかしむかし、あるところに、おじいさんとおばあさんがいました。"
                   "ＰＣ－９８の画面に、一文字ずつ文字が現れます。\n@show_number 9\n"
                   "回目です。\n@page\n@end\n");
    FlagBank[9] = 42;
    ASSERT_TRUE(play(1));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(::testing::TempDir()) / "story_page.png"));
}

// The command with operands of its shape; a label operand and the one answer lead to label.
// Byte operands are 1: story 1 is the other story, picture 1 a picture that exists.
std::string source_line(const story::Command& c, const std::string& label) {
    std::string s = std::string("@") + c.name;
    for (const char* o = c.operands; *o; ++o) {
        switch (*o) {
        case 'n': s += " 1"; break;
        case 'a': s += " 1"; break;
        case 'b': s += " 0"; break;
        case 'o': s += " set"; break;
        case 'c': s += " eq"; break;  // flag 1 is 0: the branch is taken
        case 'w': s += " dark"; break;
        case 'L': s += " " + label; break;
        case 'r': s += "\n- あ -> " + label; break;
        default: ADD_FAILURE() << "operand shape '" << *o << "' of " << c.name; break;
        }
    }
    return s;
}

// The table of story commands against the programs that use it: every command item is as long as
// the table says in the bytes the compiler writes, in what the decompiler reads back, and in how
// far the interpreter moves on or refuses to start a cut-off item.
TEST_F(StoryPictures, EveryCommandIsAsLongAsTheTableSays) {
    ASSERT_EQ(story::command_by_number(0), nullptr);
    ASSERT_EQ(story::command_by_number(story::kCommandCount + 1), nullptr);
    for (const story::Command& c : story::kCommands) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(story::command_by_number(uint8_t(c.op)), &c);
        ASSERT_EQ(story::command_by_name(c.name), &c);
        const size_t fixed = story::fixed_bytes(c);

        // The compiler writes the fixed bytes (the choice its record after them).
        auto r = story::compile("@story_number 2\n" + source_line(c, "next") + "\n*next\n",
                                "table.story");
        ASSERT_TRUE(r.ok()) << story::format(r.diagnostics[0]);
        const std::vector<uint8_t>& adv = r.story.adv;
        ASSERT_GE(adv.size(), fixed);
        EXPECT_EQ(adv[0], story::kCommandMark);
        EXPECT_EQ(adv[1], uint8_t(c.op));
        if (!story::has_record(c)) {
            EXPECT_EQ(adv.size(), fixed);
        }
        // The decompiler reads the same item back (the label by its number).
        EXPECT_NE(story::decompile(adv, r.story.idx, 2).find(source_line(c, "L0") + "\n"),
                  std::string::npos);

        // The interpreter goes on after the item, to the label after it or the next item, and
        // finds the mark there; end stops before it, story finds it in the other story.
        start_with_picture("key RETURN\n");  // takes the choice's answer
        write_story(2, source_line(c, "next") + "\n*next\n@flag 200 set 1\n@end\n");
        write_story(1, "@flag 200 set 1\n@end\n");
        ASSERT_TRUE(play(2));
        EXPECT_EQ(FlagBank[200], c.op == story::Op::end ? 0 : 1);
        if (c.op != story::Op::end) {
            EXPECT_EQ(ScriptPos, ScriptLength) << "ended at the last @end";
        }

        // One byte short at the end of the script, the item ends the story where it stands.
        start_with_picture("");
        write_files(2, std::vector<uint8_t>(adv.begin(), adv.begin() + long(fixed) - 1),
                    r.story.idx);
        ASSERT_TRUE(play(2));
        EXPECT_EQ(ScriptPos, 0);
    }
}

}  // namespace
}  // namespace story_test
