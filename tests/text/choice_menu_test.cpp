#include "text/choice_menu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "hw.h"
#include "input/keyboard.h"
#include "input/mouse.h"
#include "pc98/mouse_driver.h"
#include "script/story.h"
#include "shell/fatal.h"
#include "support/menu_support.h"
#include "support/player_fixture.h"
#include "text/glyph.h"
#include "text/message_window.h"

namespace {

using testing_support::PlayerTest;
using testing_support::runs_to_power_off;
using Bytes = std::vector<uint8_t>;

const Bytes hai = {0x82, 0xCD, 0x82, 0xA2};               // "はい"
const Bytes iie = {0x82, 0xA2, 0x82, 0xA2, 0x82, 0xA6};   // "いいえ"
const Bytes empty_answer = {};

// Answer i continues at label (entry 20 + i, bank i mod 4), whose offset is 5000 + 111 i.
constexpr uint16_t target_of(int i) { return uint16_t(5000 + 111 * i); }

class ChoiceMenuTest : public PlayerTest {
protected:
    static constexpr uint16_t record_at = 300;

    void start(const std::string& script, pc98::MachineConfig cfg = menu_test::config()) {
        boot(script, cfg);
        ScriptImage = image.data();
        LoadedStory = 7;
        menu_test::start_machine();
        menu_test::paint_picture(*m);
        for (int i = 0; i < 9; ++i) {
            int label = (i % 4) * 256 + 20 + i;
            LabelTable[2 * label] = uint8_t(target_of(i));
            LabelTable[2 * label + 1] = uint8_t(target_of(i) >> 8);
        }
    }

    // Writes a choice record at record_at and points ScriptPos at it; returns where label 1 lies.
    uint16_t put_record(const std::vector<Bytes>& answers) {
        uint16_t p = record_at;
        image[p++] = uint8_t(answers.size());
        for (const Bytes& a : answers) {
            for (uint8_t b : a) image[p++] = b;
            image[p++] = 0xFF;
            image[p++] = 0xFF;
        }
        uint16_t labels = p;
        for (size_t i = 0; i < answers.size(); ++i) {
            image[p++] = uint8_t(20 + i);
            image[p++] = uint8_t(i % 4);
        }
        ScriptPos = record_at;
        return labels;
    }

    // Runs the menu; a run that only ends with the input script is a failure.
    std::optional<int16_t> run() {
        int16_t result = -1;
        if (runs_to_power_off([&] { result = run_choice_menu(); })) return std::nullopt;
        return result;
    }

    // The state the pointer is left in by both exits.
    void expect_pointer_released() {
        menu_test::expect_pointer_free_for_story(*m);
        EXPECT_EQ(m->mouse().x(), 320);
        EXPECT_EQ(m->mouse().y(), 399);
        EXPECT_EQ(m->access_page(), 0);
        EXPECT_EQ(m->display_page(), 0);
    }

    std::vector<uint8_t> image = std::vector<uint8_t>(script_image_size, 0);
};

TEST_F(ChoiceMenuTest, TwoAnswersConfineThePointerToTheirRows) {
    start("move 500 300\nclick left\n");  // the mouse is held inside the second answer
    int16_t y_min = 0, y_max = 0, x_min = 0, x_max = 0, first_y = 0;
    std::vector<std::string> shape;
    host->on_idle = [&](pc98::Machine& mm, int n) {
        if (n != 0) return;
        x_min = MouseState.x_min, y_min = MouseState.y_min;
        x_max = MouseState.x_max, y_max = MouseState.y_max;
        first_y = MouseState.pointer_y;
        shape = menu_test::pointer_picture(mm);
    };
    put_record({hai, iie});
    auto r = run();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 0);
    EXPECT_EQ(ChoiceBoxRows, 48);
    EXPECT_EQ(x_min, 432);
    EXPECT_EQ(x_max, 639);
    EXPECT_EQ(y_min, 216);
    EXPECT_EQ(y_max, 247);
    EXPECT_EQ(first_y, 224);
    EXPECT_EQ(shape, menu_test::arrow_picture);
    // y 300 is confined to 247: the second answer.
    EXPECT_EQ(ScriptPos, target_of(1));
    expect_pointer_released();
}

using menu_test::Rect;
using menu_test::Snapshot;
using menu_test::tally;

// The bar of answer i, and the cells of its first k characters.
Rect bar(int i) { return {440, 216 + 16 * i, 631, 231 + 16 * i}; }
Rect cells(int i, int from, int to) { return {440 + 16 * from, 216 + 16 * i, 439 + 16 * to, 231 + 16 * i}; }

TEST_F(ChoiceMenuTest, TheBoxIsShadedFromTheBackPageWithTheFirstAnswerHighlighted) {
    for (uint8_t style : {uint8_t(0), uint8_t(0xFF)}) {
        start("click left\n");
        ShadeMode = style;
        TextColour = style ? 0x00 : 0xFF;
        Snapshot shown;
        host->on_idle = [&](pc98::Machine& mm, int n) {
            if (n == 0) shown = menu_test::snapshot(mm);
        };
        const Bytes twelve = menu_test::fullwidth_digits(12);
        put_record({hai, empty_answer, twelve});
        auto r = run();
        ASSERT_TRUE(r);
        ASSERT_FALSE(shown.px.empty());
        EXPECT_EQ(ChoiceBoxRows, 64);
        if (style == 0) {
            // Dark box, light text. The margins of 8 pixels hold nothing but the lattice.
            for (Rect margin : {Rect{432, 208, 639, 215}, Rect{432, 264, 639, 271},
                                Rect{432, 216, 439, 263}, Rect{632, 216, 639, 263}}) {
                auto t = tally(shown, margin, 0xFF);
                EXPECT_EQ(t.text + t.other, 0) << margin.x0 << "," << margin.y0;
            }
            auto first = tally(shown, cells(0, 0, 2), 0xFF, true);
            EXPECT_EQ(first.other, 0);
            EXPECT_GT(first.text, 0);
            auto first_rest = tally(shown, cells(0, 2, 12), 0xFF, true);
            EXPECT_EQ(first_rest.text + first_rest.other, 0);
            auto empty = tally(shown, bar(1), 0xFF);
            EXPECT_EQ(empty.text + empty.other, 0);
            // Twelve characters fill the bar: text up to its last cell.
            auto last_cell = tally(shown, cells(2, 11, 12), 0xFF);
            EXPECT_EQ(last_cell.other, 0);
            EXPECT_GT(last_cell.text, 0);
        } else {
            // Light box: the lattice keeps the picture, everything else is colour 15.
            int light = 0, kept = 0;
            for (int y = 208; y <= 215; ++y)
                for (int x = 432; x <= 639; ++x) {
                    bool keep = menu_test::lattice_keeps(x, y);
                    kept += keep && shown.at(x, y) == menu_test::picture_colour(x, y);
                    light += !keep && shown.at(x, y) == 15;
                }
            EXPECT_EQ(kept + light, 8 * 208);
        }
        // Nothing outside the box changed, and removing it brings the picture back.
        for (Rect outside : {Rect{424, 200, 431, 279}, Rect{432, 200, 639, 207}, Rect{432, 272, 639, 279}})
            EXPECT_EQ(menu_test::changed_from_picture(shown, outside), 0);
        EXPECT_EQ(menu_test::changed_from_picture(menu_test::snapshot(*m), {0, 0, 639, 399}), 0);
    }
}

TEST_F(ChoiceMenuTest, SixAnswersReachIntoTheMessageWindow) {
    start("key RETURN\n");
    draw_message_window();
    Snapshot shown;
    host->on_idle = [&](pc98::Machine& mm, int n) {
        if (n == 0) shown = menu_test::snapshot(mm);
    };
    put_record({hai, iie, hai, iie, hai, iie});
    auto r = run();
    ASSERT_TRUE(r);
    EXPECT_EQ(ChoiceBoxRows, 112);
    ASSERT_FALSE(shown.px.empty());
    // The box's last rows lie over the window's right part: its text on row 5 reaches y 311.
    EXPECT_GT(tally(shown, cells(5, 0, 3), 0xFF).text, 0);
    auto overlap = tally(shown, {432, 312, 567, 319}, 0xFF);
    EXPECT_EQ(overlap.text + overlap.other, 0);
    // Removed: the bare picture where the box was, the window everywhere else.
    Snapshot after = menu_test::snapshot(*m);
    EXPECT_EQ(menu_test::changed_from_picture(after, {432, 208, 639, 319}), 0);
    for (Rect window : {Rect{72, 312, 431, 391}, Rect{432, 320, 567, 391}}) {
        auto t = tally(after, window, 0xFF);
        EXPECT_EQ(t.text + t.other, 0);
    }
    EXPECT_EQ(WindowShown, 1);
}

TEST_F(ChoiceMenuTest, EveryAnswerCanBeTaken) {
    struct Case {
        std::vector<Bytes> answers;
        int take;
    };
    const Case cases[] = {
        {{hai, empty_answer, iie}, 1},                                  // an empty answer
        {{empty_answer}, 0},                                            // nothing but an empty one
        {{hai, menu_test::fullwidth_digits(12)}, 1},                    // twelve characters
        {{hai, iie, hai, iie, hai, iie, hai, iie, hai}, 8},             // the ninth of nine
        {{hai, iie, hai, iie}, 2},
    };
    for (const Case& c : cases) {
        // The keyboard alone: one cursor step per answer, then RETURN.
        std::string script;
        for (int i = 0; i < c.take; ++i) script += "key DOWN\n";
        script += "key RETURN\n";
        start(script, menu_test::config(false));
        uint16_t labels = put_record(c.answers);
        auto r = run();
        ASSERT_TRUE(r) << "answer " << c.take;
        EXPECT_EQ(*r, 0);
        EXPECT_EQ(ScriptPos, target_of(c.take)) << "answer " << c.take;
        EXPECT_EQ(ChoiceBoxRows, 16 * c.answers.size() + 16);
        EXPECT_EQ(MouseState.y_max, 399);
        // The labels are read in place, never stepped over.
        EXPECT_EQ(image[labels + 2 * c.take], 20 + c.take);
    }
}

TEST_F(ChoiceMenuTest, APressNotYetPolledTakesTheFirstAnswer) {
    // The button goes down after the last poll before the menu: the release wait, which tests
    // the polled state, lets it through, and the first poll of the loop sees it.
    start("release LBUTTON\n");
    put_record({hai, iie, hai});
    m->mouse().host_buttons(1);
    auto r = run();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 0);
    EXPECT_EQ(ScriptPos, target_of(0));
    EXPECT_EQ(host->idle_count, 1);  // only the release wait after the press was idle
}

TEST_F(ChoiceMenuTest, AHeldButtonOrKeyIsWaitedOutBeforeTheChoice) {
    struct Case {
        const char* held;    // held when the menu opens
        int code;            // its make code, or -1 for the left button
        const char* script;  // what follows: a press that must be ignored, the release, answer 2
    };
    const Case cases[] = {
        {"left button", -1, "key RETURN\nrelease LBUTTON\nkey DOWN\nkey RETURN\n"},
        {"RETURN", pc98::key::kReturn, "key SPACE\nrelease RETURN\nkey DOWN\nkey RETURN\n"},
        {"cursor left", pc98::key::kLeft, "click left\nrelease LEFT\nkey DOWN\nclick left\n"},
        {"STOP", pc98::key::kStop, "click left\nrelease STOP\nkey DOWN\nclick left\n"},
    };
    for (const Case& c : cases) {
        start(c.script);
        put_record({hai, iie});
        // Take the held input in before the menu opens, as the wait that came before it would.
        if (c.code < 0) m->mouse().host_buttons(1);
        else m->post_key(uint8_t(c.code));
        mouse_poll();
        auto r = run();
        ASSERT_TRUE(r) << c.held;
        EXPECT_EQ(*r, 0) << c.held;
        EXPECT_EQ(ScriptPos, target_of(1)) << c.held;
    }
}

TEST_F(ChoiceMenuTest, PeekingShowsTheBackPageAndComesBackToTheSameHighlight) {
    for (const char* peek : {"click right", "key ESC"}) {
        start(std::string("move 512 240\n") + peek + "\nframes 2\nkey SPACE\nclick left\n");
        std::vector<int> pages;
        std::vector<Snapshot> shots;
        host->on_idle = [&](pc98::Machine& mm, int) {
            pages.push_back(mm.display_page());
            shots.push_back(menu_test::snapshot(mm));
        };
        put_record({hai, iie, hai});
        auto r = run();
        ASSERT_TRUE(r) << peek;
        EXPECT_EQ(*r, 0);
        EXPECT_EQ(ScriptPos, target_of(1)) << peek;
        auto first_peek = std::find(pages.begin(), pages.end(), 1);
        ASSERT_NE(first_peek, pages.end()) << peek;
        EXPECT_EQ(pages.back(), 0) << peek;
        // Page 0 before the peek (second answer highlighted) and after it are the same.
        size_t before = size_t(first_peek - pages.begin()) - 1;
        EXPECT_EQ(tally(shots[before], cells(1, 0, 3), 0xFF, true).other, 0);
        EXPECT_GT(tally(shots[before], cells(1, 0, 3), 0xFF, true).text, 0);
        // The first answer's highlight was taken off when the pointer moved on.
        EXPECT_EQ(tally(shots[before], bar(0), 0xFF).other, 0) << peek;
        EXPECT_EQ(menu_test::differing(shots[before], shots.back(), {0, 0, 639, 399}), 0) << peek;
    }
}

TEST_F(ChoiceMenuTest, StopThenGoOnReturnsToTheChoice) {
    // Second answer highlighted, STOP, the in-game menu's first item, then the choice goes on.
    start("move 512 240\nkey STOP\nclick left\nframes 1\nclick left\n");
    struct Seen {
        int16_t x_min, y_min, x_max, y_max, x, y;
    };
    std::vector<Seen> seen;
    std::vector<Snapshot> shots;
    host->on_idle = [&](pc98::Machine& mm, int) {
        seen.push_back({MouseState.x_min, MouseState.y_min, MouseState.x_max, MouseState.y_max,
                        MouseState.pointer_x, MouseState.pointer_y});
        shots.push_back(menu_test::snapshot(mm));
    };
    put_record({hai, iie, hai});
    auto r = run();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 0);
    EXPECT_EQ(ScriptPos, target_of(1));
    // In the in-game menu: its own rectangle. After it: the choice's limits and position again.
    auto in_menu = std::find_if(seen.begin(), seen.end(), [](const Seen& s) { return s.y_min == 240; });
    ASSERT_NE(in_menu, seen.end());
    EXPECT_EQ(in_menu->y_max, 271);
    auto after = std::find_if(in_menu, seen.end(), [](const Seen& s) { return s.y_min != 240; });
    ASSERT_NE(after, seen.end());
    EXPECT_EQ(after->x_min, 432);
    EXPECT_EQ(after->y_min, 216);
    EXPECT_EQ(after->x_max, 639);
    EXPECT_EQ(after->y_max, 263);
    EXPECT_EQ(after->x, 512);
    EXPECT_EQ(after->y, 240);
    // The in-game menu left the choice box and its highlight as they were, and took its own box
    // away again.
    const Snapshot& before_stop = shots[size_t(in_menu - seen.begin()) - 1];
    const Snapshot& during = shots[size_t(in_menu - seen.begin())];
    const Snapshot& back = shots[size_t(after - seen.begin())];
    EXPECT_EQ(menu_test::differing(before_stop, during, {432, 208, 639, 271}), 0);
    EXPECT_GT(menu_test::differing(before_stop, during, {256, 232, 383, 279}), 0);
    EXPECT_EQ(menu_test::differing(before_stop, back, {0, 0, 639, 399}), 0);
    expect_pointer_released();
}

TEST_F(ChoiceMenuTest, StopThenEndLeavesTheRecordAtItsFirstLabel) {
    for (bool mouse : {true, false}) {
        start("key STOP\nkey DOWN\nkey RETURN\n", menu_test::config(mouse));
        uint16_t labels = put_record({hai, iie});
        auto r = run();
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, 1);
        EXPECT_EQ(ScriptPos, labels);
        EXPECT_EQ(ChoiceBoxRows, 48);
        if (mouse) expect_pointer_released();
    }
}

TEST_F(ChoiceMenuTest, AStopStillHeldKeepsTheInGameMenuWaiting) {
    // RETURN while STOP is still held must not pick the in-game menu's first item.
    start("press STOP\nkey RETURN\nrelease STOP\nkey DOWN\nkey RETURN\n");
    uint16_t labels = put_record({hai, iie});
    auto r = run();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 1);
    EXPECT_EQ(ScriptPos, labels);
}

TEST_F(ChoiceMenuTest, RecordsOutsideTheLimitsEndTheProgramBeforeDrawing) {
    struct Case {
        const char* what;
        Bytes record;
    };
    const Bytes ok = {0x82, 0xCD, 0xFF, 0xFF};
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes r;
        for (const Bytes& p : parts) r.insert(r.end(), p.begin(), p.end());
        return r;
    };
    Bytes thirteen = menu_test::fullwidth_digits(13);
    thirteen.push_back(0xFF);
    thirteen.push_back(0xFF);
    Bytes ten_answers = {10};
    for (int i = 0; i < 10; ++i) ten_answers = cat({ten_answers, ok});
    for (int i = 0; i < 10; ++i) ten_answers = cat({ten_answers, {0, 0}});
    const Case cases[] = {
        {"no answers", {0, 0, 0}},
        {"ten answers", ten_answers},
        {"thirteen characters", cat({{1}, thirteen, {0, 0}})},
        {"bank 4", cat({{2}, ok, ok, {0, 0, 5, 4}})},
        {"bank 255", cat({{1}, ok, {0, 0xFF}})},
    };
    for (const Case& c : cases) {
        start("");
        std::copy(c.record.begin(), c.record.end(), image.begin() + record_at);
        ScriptPos = record_at;
        ChoiceBoxRows = 1234;
        std::vector<uint8_t> before(m->plane(0, 0), m->plane(0, 0) + 32000);
        try {
            run_choice_menu();
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const FatalExit& e) {
            EXPECT_EQ(e.code, 7) << c.what;
            EXPECT_EQ(e.message, "Can not read story files.") << c.what;
        }
        EXPECT_EQ(ChoiceBoxRows, 1234) << c.what;
        EXPECT_TRUE(std::equal(before.begin(), before.end(), m->plane(0, 0))) << c.what;
    }
}

TEST_F(ChoiceMenuTest, ARecordRunningOffTheScriptImageIsRefused) {
    start("");
    // An answer whose end mark would lie past the image, and labels past it.
    for (uint16_t at : {uint16_t(script_image_size - 5), uint16_t(script_image_size - 4)}) {
        std::fill(image.begin(), image.end(), 0);
        image[at] = 1;
        for (uint16_t p = at + 1; p < script_image_size; ++p) image[p] = 0x82;
        if (at == script_image_size - 4) image[at + 1] = image[at + 2] = 0xFF;  // labels missing
        ScriptPos = at;
        EXPECT_THROW(run_choice_menu(), FatalExit) << at;
    }
}

TEST_F(ChoiceMenuTest, LimitsAtTheirLargestAreAccepted) {
    start("key DOWN\nkey DOWN\nkey DOWN\nkey RETURN\n");
    std::vector<Bytes> nine(9, menu_test::fullwidth_digits(12));
    put_record(nine);
    auto r = run();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 0);
    EXPECT_EQ(ScriptPos, target_of(3));  // bank 3
    EXPECT_EQ(ChoiceBoxRows, 160);
}

}  // namespace
