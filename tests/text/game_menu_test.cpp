#include "text/game_menu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "hw.h"
#include "input/keyboard.h"
#include "input/mouse.h"
#include "pc98/mouse_driver.h"
#include "support/menu_support.h"
#include "support/player_fixture.h"
#include "text/glyph.h"
#include "text/message_window.h"

namespace {

using testing_support::PlayerTest;
using testing_support::runs_to_power_off;

class GameMenuTest : public PlayerTest {
protected:
    void start(const std::string& script, bool mouse = true) {
        boot(script, menu_test::config(mouse));
        menu_test::start_machine();
        menu_test::paint_picture(*m);
        // Whatever the caller had: a story's free pointer somewhere on the screen.
        mouse_set_limits(10, 20, 600, 380);
        mouse_move_to(123, 321);
    }

    std::optional<int16_t> run() {
        int16_t result = -1;
        if (runs_to_power_off([&] { result = run_game_menu(); })) return std::nullopt;
        return result;
    }

    void expect_pointer_put_back() {
        EXPECT_EQ(MouseState.x_min, 10);
        EXPECT_EQ(MouseState.y_min, 20);
        EXPECT_EQ(MouseState.x_max, 600);
        EXPECT_EQ(MouseState.y_max, 380);
        EXPECT_EQ(MouseState.pointer_x, 123);
        EXPECT_EQ(MouseState.pointer_y, 321);
        if (MouseState.present) {
            EXPECT_EQ(m->mouse().x(), 123);
            EXPECT_EQ(m->mouse().y(), 321);
            // Shown, and left as the arrow.
            EXPECT_EQ(menu_test::pointer_picture(*m), menu_test::arrow_picture);
        }
        EXPECT_EQ(m->access_page(), 0);
    }
};

TEST_F(GameMenuTest, ItemsArePickedWithMouseOrKeys) {
    struct Case {
        const char* script;
        bool mouse;
        int16_t result;
    };
    const Case cases[] = {
        {"click left\n", true, 0},
        {"key RETURN\n", true, 0},
        {"key DOWN\nkey RETURN\n", true, 1},
        {"key DOWN\nkey RETURN\n", false, 1},
        {"key KP2\nkey SPACE\n", false, 1},
        {"key DOWN\nkey DOWN\nkey UP\nkey RETURN\n", false, 0},
        {"move 300 270\nclick left\n", true, 1},
        {"move 300 255\nclick left\n", true, 0},
        {"move 300 256\nclick both\n", true, 1},
        // The right button, ESC and STOP do nothing but wait.
        {"click right\nkey ESC\nkey STOP\nkey DOWN\nkey RETURN\n", true, 1},
    };
    for (const Case& c : cases) {
        start(c.script, c.mouse);
        int16_t y_min = 0, y_max = 0;
        host->on_idle = [&](pc98::Machine&, int n) {
            if (n == 0) y_min = MouseState.y_min, y_max = MouseState.y_max;
        };
        auto r = run();
        ASSERT_TRUE(r) << c.script;
        EXPECT_EQ(*r, c.result) << c.script;
        EXPECT_EQ(y_min, 240) << c.script;
        EXPECT_EQ(y_max, 271) << c.script;
        expect_pointer_put_back();
    }
}

using menu_test::Rect;
using menu_test::Snapshot;
using menu_test::tally;

// QUIRK: in the light style the items come out in colour 0 on the dark box.
TEST_F(GameMenuTest, TheBoxIsDarkInEveryStyleWithItemsInTextColour) {
    struct Case {
        const char* what;
        uint8_t shade_mode, text_colour;
    };
    const Case cases[] = {{"dark style", 0x00, 0xFF}, {"light style", 0xFF, 0x00}};
    for (const Case& c : cases) {
        start("key DOWN\nkey RETURN\n");
        ShadeMode = c.shade_mode;
        TextColour = c.text_colour;
        std::vector<Snapshot> shots;
        host->on_idle = [&](pc98::Machine& mm, int) { shots.push_back(menu_test::snapshot(mm)); };
        auto r = run();
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(*r, 1);
        ASSERT_GE(shots.size(), 2u);
        const Snapshot& first = shots.front();
        // Eight rows of the dark lattice above the first item and below the second.
        for (Rect rows : {Rect{256, 232, 383, 239}, Rect{256, 272, 383, 279}}) {
            auto t = tally(first, rows, c.text_colour);
            EXPECT_EQ(t.text + t.other, 0) << c.what;
        }
        // Item 0 highlighted, item 1 plain; both hold text in TextColour and nothing else.
        auto item0 = tally(first, {256, 240, 383, 255}, c.text_colour, true);
        auto item1 = tally(first, {256, 256, 383, 271}, c.text_colour);
        EXPECT_EQ(item0.other, 0) << c.what;
        EXPECT_GT(item0.text, 0) << c.what;
        EXPECT_EQ(item1.other, 0) << c.what;
        EXPECT_GT(item1.text, 0) << c.what;
        // The full-width spaces at both ends leave the first and last cell empty.
        for (Rect cell : {Rect{256, 256, 271, 271}, Rect{368, 256, 383, 271}})
            EXPECT_EQ(tally(first, cell, c.text_colour).text, 0) << c.what;
        // After DOWN the highlight has moved to item 1.
        const Snapshot& moved = shots.back();
        EXPECT_EQ(tally(moved, {256, 240, 383, 255}, c.text_colour).other, 0) << c.what;
        EXPECT_EQ(tally(moved, {256, 256, 383, 271}, c.text_colour, true).other, 0) << c.what;
        // Nothing around the box changed; afterwards the box is the picture again.
        for (Rect ring : {Rect{248, 224, 391, 231}, Rect{248, 280, 391, 287}, Rect{248, 232, 255, 279},
                          Rect{384, 232, 391, 279}})
            EXPECT_EQ(menu_test::changed_from_picture(first, ring), 0) << c.what;
        EXPECT_EQ(menu_test::changed_from_picture(menu_test::snapshot(*m), {0, 0, 639, 399}), 0);
    }
}

TEST_F(GameMenuTest, RemovingTheBoxBringsBackTheBackPageEvenOnAClearedScreen) {
    start("click left\n");
    // A cleared page 0 over the last picture on page 1.
    for (int p = 0; p < 4; ++p) std::fill(m->plane(0, p), m->plane(0, p) + 32000, 0);
    auto r = run();
    ASSERT_TRUE(r);
    Snapshot after = menu_test::snapshot(*m);
    EXPECT_EQ(menu_test::changed_from_picture(after, {256, 232, 383, 279}), 0);
    int lit = 0;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x) lit += after.at(x, y) != 0;
    EXPECT_EQ(lit, 128 * 48);
}

TEST_F(GameMenuTest, AStopStillHeldIsWaitedOut) {
    // Opened by a STOP that is still down: RETURN meanwhile picks nothing.
    start("key RETURN\nrelease STOP\nkey DOWN\nkey RETURN\n");
    m->post_key(pc98::key::kStop);
    mouse_poll();
    ASSERT_TRUE(KeyState & key_stop);
    auto r = run();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 1);
    expect_pointer_put_back();
}

TEST_F(GameMenuTest, APressNotYetPolledPicksTheFirstItem) {
    start("release LBUTTON\n");
    m->mouse().host_buttons(1);
    auto r = run();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 0);
    EXPECT_EQ(host->idle_count, 1);
}

}  // namespace
