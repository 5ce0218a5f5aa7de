#include "text/game_menu.h"

#include <gtest/gtest.h>

#include <optional>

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
