// The keyboard hook: key bits from make and break codes, and the pointer steps of the vertical
// cursor keys, driven through the emulated 8251 and vector 09h.
#include <gtest/gtest.h>

#include <vector>

#include "input/keyboard.h"
#include "input/mouse.h"
#include "pc98/mouse_driver.h"
#include "support/player_fixture.h"

namespace {

using testing_support::PlayerTest;

pc98::MachineConfig config(bool mouse, bool caps_locked = false) {
    pc98::MachineConfig c;
    c.mouse = mouse;
    c.caps_locked = caps_locked;
    return c;
}

class KeyboardTest : public PlayerTest {
protected:
    void start(pc98::MachineConfig cfg = {}) {
        boot("", cfg);
        mouse_reset();
        probe_caps_lock();
        install_keyboard_hook();
    }
    // Posts codes and lets the machine deliver them, one interrupt each.
    void keys(std::initializer_list<int> codes) {
        for (int c : codes) {
            if (c < 0) m->post_receive_error();
            else m->post_key(uint8_t(c));
        }
        m->sync();
    }
};

struct KeyCase {
    uint8_t make;
    uint8_t bit;
};
constexpr KeyCase kKeyTable[] = {
    {0x00, key_esc},    {0x3B, key_left},  {0x46, key_left},  {0x3D, key_down}, {0x4B, key_down},
    {0x3A, key_up},     {0x43, key_up},    {0x1C, key_select}, {0x34, key_select},
    {0x3C, key_right},  {0x48, key_right}, {0x60, key_stop},  {0x71, key_caps},
};

TEST_F(KeyboardTest, EveryMakeCodeSetsItsBitAndItsBreakCodeClearsIt) {
    for (const KeyCase& k : kKeyTable) {
        SCOPED_TRACE(testing::Message() << "make code " << std::hex << int(k.make));
        start(config(false));
        keys({k.make});
        EXPECT_EQ(KeyState, k.bit);
        // The other bits are left as they are by both codes.
        KeyState = uint8_t(0xFF & ~k.bit);
        keys({k.make});
        EXPECT_EQ(KeyState, 0xFF);
        keys({k.make | 0x80});
        EXPECT_EQ(KeyState, uint8_t(0xFF & ~k.bit));
    }
}

TEST_F(KeyboardTest, CodesOutsideTheTableChangeNothing) {
    start(config(false));
    std::vector<uint8_t> known;
    for (const KeyCase& k : kKeyTable) known.push_back(k.make), known.push_back(uint8_t(k.make | 0x80));
    for (uint8_t state : {uint8_t(0x00), uint8_t(0x6B)}) {
        KeyState = state;
        for (int c = 0; c < 256; ++c) {
            if (std::find(known.begin(), known.end(), uint8_t(c)) != known.end()) continue;
            // 35h, 70h, 72h (neighbours of table codes) among them
            keys({c});
            ASSERT_EQ(KeyState, state) << "code " << std::hex << c;
        }
    }
}

// QUIRK: one bit for two keys; the last code of either decides it.
TEST_F(KeyboardTest, ReturnAndSpaceShareOneBitThatFollowsTheLastCode) {
    start(config(false));
    keys({0x1C, 0x34});
    EXPECT_EQ(KeyState, key_select);
    keys({0x34 | 0x80});  // SPACE let go, RETURN still held
    EXPECT_EQ(KeyState, 0);
    keys({0x1C});  // RETURN's repeat code sets it again
    EXPECT_EQ(KeyState, key_select);
}

TEST_F(KeyboardTest, ReceiveErrorChangesNoBitButStillStepsAndEndsTheInterrupt) {
    start(config(false));
    mouse_set_limits(256, 288, 384, 383);
    mouse_move_to(320, 296);
    keys({0x3D});
    EXPECT_EQ(MouseState.pointer_y, 312);
    keys({-1});
    EXPECT_EQ(KeyState, key_down);
    EXPECT_EQ(MouseState.pointer_y, 328);
    // The end of interrupt was sent: later codes still arrive.
    keys({-1, 0xBD, 0x1C});
    EXPECT_EQ(MouseState.pointer_y, 344);  // the error stepped; the break code's interrupt did not
    EXPECT_EQ(KeyState, key_select);
}

struct StepCase {
    const char* name;
    int16_t start_y;
    std::vector<int> codes;
    std::vector<int16_t> ys;  // pointer_y after each interrupt
};

TEST_F(KeyboardTest, VerticalKeysStepThePointerWithinTheLimits) {
    const StepCase cases[] = {
        {"down held from 296", 296, {0x3D, 0x3D, 0x3D, 0x3D, 0x3D, 0x3D}, {312, 328, 344, 360, 376, 383}},
        {"keypad 2 held from 296", 296, {0x4B, 0x4B, 0x4B, 0x4B, 0x4B, 0x4B}, {312, 328, 344, 360, 376, 383}},
        {"up held from 296", 296, {0x3A, 0x3A, 0x3A}, {288, 288, 288}},
        {"keypad 8 held from 296", 296, {0x43, 0x43}, {288, 288}},
        // QUIRK: a pointer found outside the limits lands one step inside them.
        {"down from 0", 0, {0x3D}, {304}},
        {"up from 500", 500, {0x3A}, {367}},
        // Any interrupt steps while the key is held: an unknown code, a break of another key.
        {"unknown code while down held", 296, {0x3D, 0x35, 0xB5, 0x9C}, {312, 328, 344, 360}},
        {"released", 296, {0x3D, 0xBD, 0x35}, {312, 312, 312}},
        // Both held: down first, then up, so they cancel inside the limits.
        {"both held", 296, {0x3D, 0x3A, 0x35}, {312, 312, 312}},
        {"left and right never move it", 296, {0x3B, 0x3C, 0x46, 0x48}, {296, 296, 296, 296}},
    };
    for (bool mouse : {false, true}) {
        for (const StepCase& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (mouse ? ", with a mouse" : ", no mouse"));
            start(config(mouse));
            mouse_set_limits(256, 288, 384, 383);
            mouse_move_to(320, c.start_y);
            for (size_t i = 0; i < c.codes.size(); ++i) {
                keys({c.codes[i]});
                EXPECT_EQ(MouseState.pointer_y, c.ys[i]) << "after interrupt " << i;
                EXPECT_EQ(MouseState.pointer_x, 320);
            }
            // With a mouse, the driver was told of every step.
            if (mouse) {
                EXPECT_EQ(m->mouse().y(), std::clamp<int16_t>(c.ys.back(), 288, 383));
            }
        }
    }
}

TEST_F(KeyboardTest, CapsLockedBeforeStartIsSetBeforeAnyKeyEvent) {
    start(config(true, true));
    EXPECT_EQ(KeyState, key_caps);
    keys({0xF1});  // unlocked
    EXPECT_EQ(KeyState, 0);

    start(config(true, false));
    EXPECT_EQ(KeyState, 0);

    // The input script's power-on state reaches the probe the same way.
    boot("caps on\n");
    probe_caps_lock();
    EXPECT_EQ(KeyState, key_caps);
}

TEST_F(KeyboardTest, HookOwnsTheKeyboardUntilRemoved) {
    boot();
    pc98::Vector before = m->dos_get_vector(0x09);
    install_keyboard_hook();
    EXPECT_EQ(m->dos_get_vector(0x09).handler, &keyboard_hook);
    remove_keyboard_hook();
    EXPECT_EQ(m->dos_get_vector(0x09), before);
    // Codes reach the BIOS again, not the key state.
    m->post_key(0x1C);
    m->sync();
    EXPECT_EQ(KeyState, 0);
    // Removing a hook that was never installed writes no vector.
    pc98::Vector other{[] {}};
    m->dos_set_vector(0x09, other);
    remove_keyboard_hook();
    EXPECT_EQ(m->dos_get_vector(0x09), other);
}

}  // namespace
