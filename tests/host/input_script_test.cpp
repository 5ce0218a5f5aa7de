/*
 * Checks input scripts from their text to their effect on a running machine. The parser cases need
 * no machine: a script either gives a list of commands or an error that names the file and line.
 * The idle cases boot a machine with a script and call the player's own wait and poll functions,
 * since a script moves on only at idle points. They pin down which work between two polls prevents
 * an idle point, and how long a headless run may go without one.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "graphics/display.h"
#include "host/host_env.h"
#include "host/input_script.h"
#include "hw.h"
#include "input/keyboard.h"
#include "input/mouse.h"
#include "support/player_fixture.h"

namespace {

using host::InputScript;
using host::ScriptError;
using testing_support::PlayerTest;

// Gives the message of the error, or an empty string when the text parses. A bad line that is
// wrongly accepted therefore fails the prefix check in the test below.
std::string parse_error(const std::string& text) {
    try {
        InputScript::parse(text, "play.txt");
    } catch (const ScriptError& e) {
        return e.what();
    }
    return "";
}

TEST(InputScriptTest, ABadLineIsAnErrorNamingTheFileAndTheLine) {
    struct Case {
        const char* text;
        const char* where;  // the start of the message
    };
    const Case cases[] = {
        {"jump 3\n", "play.txt:1: "},
        {"# a comment\n\nkey RETURN\nkey ENTER\n", "play.txt:4: "},
        {"key\n", "play.txt:1: "},
        {"key A B\n", "play.txt:1: "},
        {"key LBUTTON\n", "play.txt:1: "},  // buttons are pressed, released or clicked
        {"key a\n", "play.txt:1: "},        // key names are upper case
        {"press MIDDLE\n", "play.txt:1: "},
        {"caps maybe\n", "play.txt:1: "},
        {"move 10\n", "play.txt:1: "},
        {"move 10 y\n", "play.txt:1: "},
        {"move 1.5 2\n", "play.txt:1: "},
        {"click middle\n", "play.txt:1: "},
        {"frames -1\n", "play.txt:1: "},
        {"frames 3x\n", "play.txt:1: "},
        {"frames 99999999999\n", "play.txt:1: "},
        {"shot\n", "play.txt:1: "},
        {"power-off now\n", "play.txt:1: "},
        {"save\n", "play.txt:1: "},
        {"load a b\n", "play.txt:1: "},
        {"back 2\n", "play.txt:1: "},
        {"key RETURN\r\nframes 2 # two\nKEY A\n", "play.txt:3: "},
    };
    for (const auto& c : cases) {
        std::string msg = parse_error(c.text);
        // rfind from position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(msg.rfind(c.where, 0), 0u) << "script '" << c.text << "' gave '" << msg << "'";
    }
}

TEST(InputScriptTest, GoodScriptsParse) {
    std::string all = "caps on\n  # comment\n\n";
    for (char l = 'A'; l <= 'Z'; ++l) all += std::string("key ") + l + "\n";
    all += "key ESC\nkey LEFT\nkey DOWN\nkey UP\nkey RIGHT\nkey RETURN\nkey SPACE\nkey STOP\n"
           "key KP2\nkey KP4\nkey KP6\nkey KP8\npress LBUTTON\nrelease LBUTTON\npress RBUTTON\n"
           "release RBUTTON\npress SPACE\nrelease SPACE\ncaps off\nmove -5 700\nclick left\n"
           "click right\nclick both\nframes 0\nframes 100\nsave s1\nload /tmp/s1\nback\nforward\n"
           "shot a.png\tpower-off\npower-off\n";
    // The three opening lines and 26 letters make 29 lines, and the shot line is the 30th after
    // them. A tab separates words as a space does, so power-off there is an extra argument.
    EXPECT_EQ(parse_error(all), "play.txt:59: expected 'shot FILE'");
    // The tab and the word are 10 characters. Searching with the tab leaves the power-off on the
    // last line in place.
    all.replace(all.find("\tpower-off"), 10, "");
    InputScript s = InputScript::parse(all, "play.txt");
    EXPECT_EQ(s.initial_caps(), std::optional<bool>(true));
    // 26 letter keys, 12 other keys and 19 lines from press LBUTTON to power-off. The leading caps
    // on is not among them: it becomes the initial caps state, while the later caps off is a
    // command.
    EXPECT_EQ(s.commands().size(), 26u + 12 + 19);
}

TEST(InputScriptTest, AMissingFileIsAnError) {
    try {
        InputScript::load(::testing::TempDir() + "/no-such-script.txt");
        ADD_FAILURE() << "no error";
    } catch (const ScriptError& e) {
        EXPECT_NE(std::string(e.what()).find("no-such-script.txt"), std::string::npos) << e.what();
    }
}

// The environment's script is read and checked before the machine exists, so nothing runs.
TEST(InputScriptTest, TheEnvironmentsScriptIsCheckedBeforeAnythingRuns) {
    std::string path = ::testing::TempDir() + "/bad-script.txt";
    std::ofstream(path) << "key RETURN\nframes 10\nclick twice\n";
    setenv("QUEN_VIDEO", "headless", 1);
    setenv("QUEN_INPUT", path.c_str(), 1);
    try {
        host::host_from_environment();
        ADD_FAILURE() << "no error";
    } catch (const pc98::HostAbort& e) {
        EXPECT_EQ(e.status, 2);
        EXPECT_NE(e.message.find(path + ":3:"), std::string::npos) << e.message;
    }
    unsetenv("QUEN_INPUT");
    unsetenv("QUEN_VIDEO");
}

// An idle point is a poll with nothing else done since the previous poll.
class IdleTest : public PlayerTest {};

TEST_F(IdleTest, OnlyAPollLoopThatDoesNothingElseIsIdle) {
    struct Case {
        const char* loop;
        std::function<void()> between;  // what the loop does before each poll
        bool idle;
    };
    const Case cases[] = {
        {"poll only", [] {}, true},
        {"reads KeyState and memory", [] { (void)KeyState; (void)peek(0x2000, 0); }, true},
        {"draws, then polls", [] { poke(plane_blue, 0, 0xFF); }, false},
        {"word store, then polls", [] { pokew(plane_red, 80, 0x1234); }, false},
        {"writes a port, then polls", [] { outp(0xA6, 0); }, false},
        {"waits a frame, then polls", [] { wait_frames(1); }, false},
        {"runs a step of work, then polls", [] { machine().step(); }, false},
    };
    for (const auto& c : cases) {
        boot("frames 0\n");
        mouse_reset();
        mouse_poll();
        // Counted after one poll, so the first poll of the loop already has a previous poll to be
        // compared with, and both expected idle points fall inside the loop.
        uint64_t before = m->idle_points();
        bool off = testing_support::runs_to_power_off([&] {
            // An idle loop ends the script at its second poll. Twenty rounds give the other loops
            // ample chance to be taken for idle by mistake.
            for (int i = 0; i < 20; ++i) {
                c.between();
                mouse_poll();
            }
        });
        if (c.idle) {
            // The first idle point runs "frames 0", the second ends the script.
            EXPECT_TRUE(off) << c.loop;
            EXPECT_EQ(m->idle_points() - before, 2u) << c.loop;
        } else {
            EXPECT_FALSE(off) << c.loop;
            EXPECT_EQ(m->idle_points(), before) << c.loop;
        }
    }
}

TEST_F(IdleTest, AKeyInterruptBetweenPollsIsActivity) {
    // Two commands, because a second idle point is wanted with the machine still on: with one
    // command it would end the script.
    boot("frames 0\nframes 0\n");
    install_keyboard_hook();
    mouse_poll();
    mouse_poll();
    EXPECT_EQ(m->idle_points(), 1u);
    m->post_key(pc98::key::kReturn);  // the keyboard interrupt runs at the next poll
    mouse_poll();
    // The count stays at 1 because the interrupt ran within this poll; the next poll, with nothing
    // before it, is idle again.
    EXPECT_EQ(m->idle_points(), 1u);
    EXPECT_EQ(KeyState, key_select);
    mouse_poll();
    EXPECT_EQ(m->idle_points(), 2u);
}

TEST_F(IdleTest, AHeadlessRunWithNoIdlePointFor100000FramesStopsWithStatus3) {
    boot("frames 1\n");
    try {
        // Only an exception leaves this loop. Steps of 1000 frames mean the stop can come at most
        // one step late, hence the range from 100000 up to 101000 below.
        for (;;) wait_frames(1000);
    } catch (const pc98::HostAbort& e) {
        EXPECT_EQ(e.status, 3);
        EXPECT_NE(e.message.find("no idle point for 100000 frames"), std::string::npos) << e.message;
        EXPECT_GE(m->frame_count().n, 100000);
        EXPECT_LT(m->frame_count().n, 101000);
        return;
    }
}

// The longest stretch without an idle point is 60000 frames, below the limit. The three commands
// use up three idle points, near frames 30000, 90000 and 120000, and the fourth ends the script
// near 180000. A count that never started again would have stopped the run before that.
TEST_F(IdleTest, EachIdlePointStartsTheDeadlockCountAgain) {
    boot("frames 0\nframes 0\nframes 0\n");
    mouse_reset();
    bool off = testing_support::runs_to_power_off([] {
        for (;;) {
            wait_frames(30000);
            // The wait before it counts as activity, so this poll is not idle; the one after it
            // is.
            mouse_poll();
            mouse_poll();  // idle
            wait_frames(30000);
            wait_frames(30000);
            mouse_poll();
            mouse_poll();  // idle
        }
    });
    EXPECT_TRUE(off);
    EXPECT_GT(m->frame_count().n, 100000);
}

}  // namespace
