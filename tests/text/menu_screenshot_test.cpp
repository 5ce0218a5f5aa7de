// Screenshots of the three menus over pictures of the demo game (or a landscape made here), with the pointer on a highlighted entry, written
// under the test temp directory for looking at; the checks make sure each was taken in the menu.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "graphics/picture.h"
#include "hw.h"
#include "input/mouse.h"
#include "pc98/mouse_driver.h"
#include "script/story.h"
#include "shell/title_menu.h"
#include "support/menu_support.h"
#include "support/player_fixture.h"
#include "text/choice_menu.h"
#include "text/glyph.h"
#include "text/message_window.h"

namespace {

using testing_support::PlayerTest;
using testing_support::runs_to_power_off;

class MenuScreenshotTest : public PlayerTest {
protected:
    void start(const std::string& script) {
        boot(script, menu_test::config());
        menu_test::start_machine();
    }
    // The input script's shot command writes below the test temp directory.
    // A picture or piece of the demo game, copied into the game directory under the given name;
    // false when the demo game was not built.
    bool from_demo_game(const std::string& file) {
        std::string src = std::string(QUEN_BUILD_DIR) + "/game/" + file;
        if (!std::filesystem::exists(src)) return false;
        std::filesystem::copy_file(src, game / file, std::filesystem::copy_options::overwrite_existing);
        return true;
    }
    // A shot takes a plain file name: the folder's name is a prefix of the file's.
    static std::string shot_path(const std::string& name) { return ::testing::TempDir() + "quen-menu-shots-" + name; }
};

TEST_F(MenuScreenshotTest, TitleMenu) {
    std::filesystem::remove(shot_path("title_menu.png"));
    start("move 300 335\nframes 1\nshot quen-menu-shots-title_menu.png\nclick left\n");
    // The demo game's title picture and music, or a landscape made here.
    if (!from_demo_game("PIC000.MI3"))
        menu_test::write_picture((game / "PIC000.MI3").string(), menu_test::scene_colour, menu_test::scene_palette());
    if (!from_demo_game("BGM01.PAI")) menu_test::write_title_music((game / "BGM01.PAI").string());
    std::vector<std::string> pointer;
    host->on_idle = [&](pc98::Machine& mm, int n) {
        if (n == 2) pointer = menu_test::pointer_picture(mm);
    };
    int16_t r = 0;
    ASSERT_FALSE(runs_to_power_off([&] { r = run_title_menu(); }));
    EXPECT_EQ(r, 3);
    EXPECT_EQ(pointer, menu_test::arrow_picture);
    EXPECT_TRUE(std::filesystem::exists(shot_path("title_menu.png")));
    std::cout << "screenshot: " << shot_path("title_menu.png") << "\n";
}

// A question in the message window, then the choice; STOP opens the in-game menu over it.
TEST_F(MenuScreenshotTest, ChoiceAndInGameMenu) {
    std::filesystem::remove(shot_path("choice_menu.png"));
    std::filesystem::remove(shot_path("game_menu.png"));
    start("move 520 245\nframes 1\nshot quen-menu-shots-choice_menu.png\n"
          "key STOP\nkey DOWN\nframes 1\nshot quen-menu-shots-game_menu.png\nkey UP\nkey RETURN\nclick left\n");
    // A picture of the demo game, or the landscape.
    if (!from_demo_game("PIC002.MI3"))
        menu_test::write_picture((game / "PIC002.MI3").string(), menu_test::scene_colour, menu_test::scene_palette());
    show_picture(2);
    draw_message_window();
    // "どちらへ行きますか？" ("Which way will you go?")
    const uint8_t question[] = {0x82, 0xC7, 0x82, 0xBF, 0x82, 0xE7, 0x82, 0xD6, 0x8D, 0x73,
                                0x82, 0xAB, 0x82, 0xDC, 0x82, 0xB7, 0x82, 0xA9, 0x81, 0x48, 0};
    mouse_hide();
    draw_string(question, 25610);
    mouse_show();

    std::vector<uint8_t> image(script_image_size, 0);
    ScriptImage = image.data();
    // "海へ" (to the sea), "山へ" (to the hills), "家に帰る" (go home): three answers.
    const uint8_t record[] = {3,    0x8A, 0x43, 0x82, 0xD6, 0xFF, 0xFF, 0x8E, 0x52, 0x82,
                              0xD6, 0xFF, 0xFF, 0x89, 0xC6, 0x82, 0xC9, 0x8B, 0x41, 0x82,
                              0xE9, 0xFF, 0xFF, 0,    0,    1,    0,    2,    0};
    std::copy(std::begin(record), std::end(record), image.begin() + 10);
    ScriptPos = 10;
    LabelTable[2] = 0x34;  // label 1 at 1234h
    LabelTable[3] = 0x12;
    std::vector<std::vector<std::string>> pointers;
    host->on_idle = [&](pc98::Machine& mm, int) { pointers.push_back(menu_test::pointer_picture(mm)); };
    int16_t r = -1;
    ASSERT_FALSE(runs_to_power_off([&] { r = run_choice_menu(); }));
    EXPECT_EQ(r, 0);
    EXPECT_EQ(ScriptPos, 0x1234);
    for (const auto& p : pointers) EXPECT_EQ(p, menu_test::arrow_picture);
    for (const char* name : {"choice_menu.png", "game_menu.png"}) {
        EXPECT_TRUE(std::filesystem::exists(shot_path(name))) << name;
        std::cout << "screenshot: " << shot_path(name) << "\n";
    }
}

}  // namespace
