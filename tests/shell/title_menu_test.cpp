/*
 * Each test boots a machine with an input script, runs the title menu on it to its end, and checks
 * the entry number it returns along with what was seen on the way. The fixture's start must come
 * first: it boots, writes the picture and music files and installs an idle hook that samples the
 * pointer into seen. Tests that want pictures or music state instead put their own hook in its
 * place after start, before run. Results count entries from 1, while the sampled entries count
 * from 0.
 */
#include "shell/title_menu.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hw.h"
#include "input/keyboard.h"
#include "input/mouse.h"
#include "pc98/mouse_driver.h"
#include "pc98/music_driver.h"
#include "shell/fatal.h"
#include "sound/bgm.h"
#include "support/menu_support.h"
#include "support/player_fixture.h"
#include "text/glyph.h"
#include "text/message_window.h"

namespace {

using testing_support::PlayerTest;
using testing_support::runs_to_power_off;

// Holds what the tests share: the booted machine comes from PlayerTest, the samples of the latest
// start lie in seen.
class TitleMenuTest : public PlayerTest {
protected:
    // Boots first, since the files go into the game folder of that boot. A later start in the same
    // test replaces the hook and clears the samples, so each case of a loop sees its own run.
    void start(const std::string& script, bool mouse = true, bool music = false) {
        boot(script, menu_test::config(mouse, music));
        menu_test::start_machine();
        menu_test::write_title_picture((game / "PIC000.MI3").string());
        menu_test::write_title_music((game / "BGM01.PAI").string());
        // A story's style, which the menu sets back to the dark one.
        ShadeMode = 0xFF;
        // Both values differ from what expect_left_for_the_story demands, so a menu that left the
        // style alone would fail there.
        TextColour = 0x00;
        // The idle points seen: the entry under the pointer, and the limits.
        seen.clear();
        // Entries are 16 pixels high from y 288, so y 296 gives 8 / 16 = entry 0 and y 383 gives
        // 95 / 16 = entry 5.
        host->on_idle = [this](pc98::Machine& mm, int) {
            seen.push_back({int16_t((MouseState.pointer_y - 288) / 16), MouseState.y_min,
                            MouseState.y_max, MouseState.pointer_x, MouseState.pointer_y,
                            menu_test::pointer_picture(mm)});
        };
    }

    // Gives no value when the run ended in a power-off, so that the initial -1 is not taken for a
    // choice.
    std::optional<int16_t> run() {
        int16_t result = -1;
        if (runs_to_power_off([&] { result = run_title_menu(); })) return std::nullopt;
        return result;
    }

    // What must hold after any choice: the dark style is back, the pointer is free for the story
    // and no music is left.
    void expect_left_for_the_story() {
        EXPECT_EQ(ShadeMode, 0);
        EXPECT_EQ(TextColour, 0xFF);
        menu_test::expect_pointer_free_for_story(*m);
        EXPECT_EQ(CurrentBgm, 0);
        EXPECT_FALSE(m->music().playing());
    }

    struct Seen {
        int16_t entry, y_min, y_max, x, y;
        std::vector<std::string> pointer;
    };
    std::vector<Seen> seen;
};

// Ends every copy with a newline, so the next command can be appended directly.
std::string repeat(const std::string& line, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += line + "\n";
    return s;
}

// The boundary cases pin the 16 pixel grid: y 303 is the last line of the first entry and y 304
// the first of the second.
TEST_F(TitleMenuTest, EntriesArePickedWithMouseOrKeys) {
    struct Case {
        const char* what;
        std::string script;
        bool mouse;
        int16_t result;
    };
    // Extra steps test the stops at the ends. In the keypad case seven steps down end at entry 5,
    // two up lead to entry 3, and the result is 4. A move to y 500 is held at 383, which is the
    // last entry, result 6.
    const Case cases[] = {
        {"RETURN at once", "key RETURN\n", true, 1},
        {"SPACE at once, no mouse", "key SPACE\n", false, 1},
        {"down to the quit entry", repeat("key DOWN", 7) + "key RETURN\n", false, 6},
        {"down, then up to scenario 1", repeat("key DOWN", 7) + repeat("key UP", 7) + "key RETURN\n",
         false, 1},
        {"keypad", repeat("key KP2", 7) + repeat("key KP8", 2) + "key RETURN\n", false, 4},
        {"keys with a mouse", repeat("key DOWN", 2) + "key RETURN\n", true, 3},
        {"y 303", "move 320 303\nclick left\n", true, 1},
        {"y 304", "move 320 304\nclick left\n", true, 2},
        {"both buttons", "move 300 383\nclick both\n", true, 6},
        {"above the panel", "move 320 0\nclick left\n", true, 1},
        {"below it", "move 320 500\nclick left\n", true, 6},
        {"right button, ESC and STOP do nothing",
         "click right\nkey ESC\nkey STOP\nmove 320 340\nclick left\n", true, 4},
    };
    for (const Case& c : cases) {
        start(c.script, c.mouse);
        auto r = run();
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(*r, c.result) << c.what;
        // front() on an empty vector is undefined, so the test has to stop here if no idle point
        // was seen.
        ASSERT_FALSE(seen.empty()) << c.what;
        EXPECT_EQ(seen.front().entry, 0) << c.what;
        EXPECT_EQ(seen.front().y_min, 288) << c.what;
        EXPECT_EQ(seen.front().y_max, 383) << c.what;
        EXPECT_EQ(seen.front().x, 320) << c.what;
        // The pointer opens in the middle of the first entry, 8 pixels below its top at 288.
        EXPECT_EQ(seen.front().y, 296) << c.what;
        if (c.mouse) {
            EXPECT_EQ(seen.front().pointer, menu_test::arrow_picture) << c.what;
        }
        expect_left_for_the_story();
    }
}

TEST_F(TitleMenuTest, TheKeyboardStepsOneEntryAtATimeAndStopsAtTheEnds) {
    start(repeat("key DOWN", 7) + repeat("key UP", 7) + "key RETURN\n", false);
    auto r = run();
    ASSERT_TRUE(r);
    std::vector<int16_t> entries;
    // Many idle points may fall on one entry, so runs of equal samples are folded into one. A
    // skipped entry would still show as a gap in the list.
    for (const Seen& s : seen)
        if (entries.empty() || entries.back() != s.entry) entries.push_back(s.entry);
    EXPECT_EQ(entries, (std::vector<int16_t>{0, 1, 2, 3, 4, 5, 4, 3, 2, 1, 0}));
}

// The early press happens with the pointer on the first entry, so a menu that accepted it would
// return 1. After the release, y 330 gives 42 / 16 = entry 2, hence the expected 3.
TEST_F(TitleMenuTest, HeldInputBlocksTheChoiceUntilReleased) {
    struct Case {
        const char* what;
        int buttons;         // held when the menu opens
        int code;            // a key held then, or -1
        const char* script;  // a press that must be ignored, the release, then entry 3
    };
    const Case cases[] = {
        {"left button", 1, -1, "key RETURN\nrelease LBUTTON\nmove 320 330\nclick left\n"},
        {"right button", 2, -1, "click left\nrelease RBUTTON\nmove 320 330\nclick left\n"},
        {"RETURN", 0, pc98::key::kReturn, "click left\nrelease RETURN\nmove 320 330\nclick left\n"},
        {"ESC", 0, pc98::key::kEsc, "click left\nrelease ESC\nmove 320 330\nclick left\n"},
        {"cursor right", 0, pc98::key::kRight, "key SPACE\nrelease RIGHT\nmove 320 330\nclick left\n"},
    };
    for (const Case& c : cases) {
        start(c.script);
        // The input is set and polled before run, so that it is already held when the menu opens.
        m->mouse().host_buttons(uint16_t(c.buttons));
        if (c.code >= 0) m->post_key(uint8_t(c.code));
        mouse_poll();
        auto r = run();
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(*r, 3) << c.what;
    }
}

TEST_F(TitleMenuTest, CapsLockDoesNotBlockTheMenu) {
    for (const char* script : {"caps on\nkey RETURN\n", "caps on\nkey DOWN\nkey RETURN\n"}) {
        start(script);
        // Without caps lock on at this point the case would prove nothing.
        ASSERT_TRUE(KeyState & key_caps);
        auto r = run();
        ASSERT_TRUE(r) << script;
        EXPECT_EQ(*r, std::string(script).find("DOWN") == std::string::npos ? 1 : 2) << script;
    }
}

using menu_test::Rect;
using menu_test::Snapshot;
using menu_test::tally;

// Corners are inclusive: entry 0 covers y 288 to 303, entry 5 covers 368 to 383.
Rect entry(int i) { return {256, 288 + 16 * i, 383, 303 + 16 * i}; }

TEST_F(TitleMenuTest, ThePanelIsDarkenedOverTheTitlePictureWithTheEntriesInIt) {
    start("key DOWN\nkey DOWN\nkey RETURN\n");
    std::vector<Snapshot> shots;
    std::vector<pc98::Palette> palettes;
    // Replaces the sampling hook, so seen stays empty here. The hook refers to locals and must not
    // be run after this test's body.
    host->on_idle = [&](pc98::Machine& mm, int) {
        shots.push_back(menu_test::snapshot(mm));
        palettes.push_back(mm.displayed_palette());
    };
    auto r = run();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 3);
    // Three highlights are passed through, so fewer than three pictures would mean a step was
    // never shown.
    ASSERT_GE(shots.size(), 3u);
    const Snapshot& first = shots.front();
    // The picture's own colours are up on the screen.
    EXPECT_EQ(palettes.front(), menu_test::visible_palette());
    // Eight pixels of lattice round the entries, none of the picture outside the panel touched.
    for (Rect margin : {Rect{248, 280, 391, 287}, Rect{248, 384, 391, 391}, Rect{248, 288, 255, 383},
                        Rect{384, 288, 391, 383}}) {
        auto t = tally(first, margin, 0xFF);
        EXPECT_EQ(t.text + t.other, 0) << margin.x0 << "," << margin.y0;
    }
    for (Rect ring : {Rect{240, 272, 399, 279}, Rect{240, 392, 399, 399}, Rect{240, 280, 247, 391},
                      Rect{392, 280, 399, 391}, Rect{0, 0, 639, 271}})
        EXPECT_EQ(menu_test::changed_from_picture(first, ring), 0) << ring.x0 << "," << ring.y0;
    // Every entry has its text in colour 15; the first is highlighted.
    for (int i = 0; i < 6; ++i) {
        // The last argument tells tally whether to expect the entry highlighted.
        auto t = tally(first, entry(i), 0xFF, i == 0);
        EXPECT_EQ(t.other, 0) << "entry " << i;
        EXPECT_GT(t.text, 0) << "entry " << i;
    }
    // Two steps down: only the third entry is highlighted.
    const Snapshot& last = shots.back();
    for (int i = 0; i < 6; ++i) EXPECT_EQ(tally(last, entry(i), 0xFF, i == 2).other, 0) << "entry " << i;
}

TEST_F(TitleMenuTest, TheTitleMusicPlaysUntilAnEntryIsChosen) {
    start("key UP\nmove 320 380\nclick left\n", true, true);
    // Without the driver no music would start, and the checks below would fail for the wrong
    // reason.
    ASSERT_EQ(MusicPresent, 1) << "the music driver did not come up";
    std::vector<bool> playing;
    std::vector<uint8_t> bgm;
    host->on_idle = [&](pc98::Machine& mm, int) {
        playing.push_back(mm.music().playing());
        bgm.push_back(CurrentBgm);
    };
    auto r = run();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 6);
    ASSERT_FALSE(playing.empty());
    EXPECT_TRUE(playing.front());
    EXPECT_EQ(bgm.front(), 1);
    // The quit entry leaves no music playing.
    expect_left_for_the_story();
}

TEST_F(TitleMenuTest, AMissingTitlePictureOrMusicEndsTheProgram) {
    struct Case {
        const char* missing;
        bool music;
        int16_t code;
    };
    for (const Case& c : {Case{"PIC000.MI3", false, 0}, Case{"BGM01.PAI", true, 1}}) {
        start("key RETURN\n", true, c.music);
        // Has to follow start, which writes both files. The exit code expected is the number in
        // the missing file's name.
        std::filesystem::remove(game / c.missing);
        try {
            run_title_menu();
            ADD_FAILURE() << c.missing;
        } catch (const FatalExit& e) {
            EXPECT_EQ(e.code, c.code) << c.missing;
        }
    }
}

}  // namespace
