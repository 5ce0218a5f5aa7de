#include <gtest/gtest.h>

#include "graphics/picture.h"
#include "graphics/picture_fixture.h"
#include "hw.h"
#include "pc98/graphics_driver.h"
#include "script/interpreter.h"
#include "script/story.h"
#include "script/story_fixture.h"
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

// What a story page over a picture looks like (a screenshot to look at).
TEST_F(StoryPictures, ScreenshotOfAPage) {
    start_with_picture("shot story_page.png\nkey RETURN\n");
    // The demo game's first scene when the build has drawn it.
    std::filesystem::path art = std::filesystem::path(QUEN_BUILD_DIR) / "game/art/PIC001.png";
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

}  // namespace
}  // namespace story_test
