#include <gtest/gtest.h>

#include "hw.h"
#include "input/mouse.h"
#include "script/interpreter.h"
#include "script/story.h"
#include "script/story_fixture.h"
#include "text/message_window.h"

namespace story_test {
namespace {

constexpr uint16_t kLine0 = 25610;

// Lets the shown screen and the text screen be checked after the story ends.
class StoryMenus : public StoryTest {};

// STOP at a wait opens the in-game menu; DOWN and RETURN take its second item, ending the game.
constexpr const char* kQuit = "key STOP\nkey DOWN\nkey RETURN\n";
// Its first item goes on with the story.
constexpr const char* kGoOn = "key STOP\nkey RETURN\n";

TEST_F(StoryMenus, QuitAtAFullPageRedrawsTheWindowAndEnds) {
    start(kQuit);
    write_story(1, kana(120) + "@flag 1 set 1\n@end\n");
    ASSERT_TRUE(play(1));
    EXPECT_EQ(FlagBank[1], 0);
    EXPECT_EQ(ScriptPos, 240);  // the 120th character was still stepped over
    EXPECT_EQ(WindowShown, 1);
    EXPECT_EQ(TextColumn, 0);
    EXPECT_EQ(MouseState.pointer_y, 200);
}

TEST_F(StoryMenus, QuitAtAPageBreak) {
    start(kQuit);
    write_story(1, "あ\n@page\n@flag 1 set 1\n@end\n");
    ASSERT_TRUE(play(1));
    EXPECT_EQ(FlagBank[1], 0);
    EXPECT_EQ(ScriptPos, 4);
}

TEST_F(StoryMenus, GoOnReturnsToTheSameWait) {
    start(std::string(kGoOn) + "key RETURN\n");
    write_story(1, "あ\n@page\n@flag 1 set 1\n@end\n");
    ASSERT_TRUE(play(1));
    EXPECT_EQ(FlagBank[1], 1);
}

// Inside show_number the quit stops at once: no further digit, no redrawn window.
TEST_F(StoryMenus, QuitInsideShowNumberStopsAtOnce) {
    start(kQuit);
    write_story(1, kana(119) + "@show_number 7\n@flag 1 set 1\n@end\n");
    FlagBank[7] = 42;
    ASSERT_TRUE(play(1));
    EXPECT_EQ(FlagBank[1], 0);
    EXPECT_EQ(TextOffset, kLine0);
    EXPECT_EQ(TextColumn, 0);
    EXPECT_NE(cell(kLine0), reference_cell(0x8251, kLine0)) << "the second digit was drawn";
}

TEST_F(StoryMenus, ChoiceGoesToTheAnswerAndKeepsTheTextPosition) {
    start("key DOWN\nkey RETURN\nkey RETURN\n");
    write_story(1, "どっち\n@choice\n- はい -> yes\n- いいえ -> no\n*yes\n@flag 1 set 1\n@end\n"
                   "*no\n@flag 1 set 2\nあ\n@page\n@end\n");
    ASSERT_TRUE(play(1));
    EXPECT_EQ(FlagBank[1], 2);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().column, 4);  // あ went on after どっち
    EXPECT_EQ(seen.back().offset, kLine0 + 8);
}

TEST_F(StoryMenus, QuitFromAChoiceEndsTheStory) {
    start(kQuit);
    write_story(1, "@choice\n- はい -> yes\n*yes\n@flag 1 set 1\n@end\n");
    machine().text().put("left over");
    ASSERT_TRUE(play(1));
    EXPECT_EQ(FlagBank[1], 0);
    EXPECT_EQ(machine().text().dump(machine().text().shown_page).find("left over"),
              std::string::npos);
}

}  // namespace
}  // namespace story_test
