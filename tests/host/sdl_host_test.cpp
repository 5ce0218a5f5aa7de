// The SDL host's handling of window-system events, with SDL's dummy video driver and events put
// into SDL's queue by the test (the real X server is the xvfb test's part).
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <memory>
#include <vector>

#include "host/sdl_host.h"
#include "hw.h"
#include "input/keyboard.h"
#include "input/mouse.h"
#include "pc98/machine.h"

namespace {

// Each test queues SDL events first and then polls; the results are read from codes(), KeyState
// and MouseState. Those three live outside the fixture object, so SetUp has to reset them or one
// test's input would show up in the next.
class SdlHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // SDL picks its video driver when video is initialised, so this must be set before the
        // host is made.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        // Whole scales only: the dummy display's window is then of scale 1.
        host::ComfortSettings whole;
        whole.whole_scale = true;
        host = host::make_sdl_host(nullptr, "", whole);
        pc98::MachineConfig cfg;
        cfg.music = false;
        m = std::make_unique<pc98::Machine>(*host, cfg);
        attach_machine(m.get());
        reset_player_state();
        m->bios_graphics_start();
        m->bios_graphics_mode(0xC0);
        install_keyboard_hook();
        // Set after install_keyboard_hook so that the recorder is what stays in the vector; it
        // calls keyboard_hook itself, so KeyState and the pointer still follow the keys.
        machine().dos_set_vector(0x09, pc98::Vector{&SdlHostTest::record_hook});
        codes().clear();
        mouse_reset();
    }
    void TearDown() override {
        // The machine was built on a reference to the host, so it is detached first, then
        // destroyed, and the host goes last.
        attach_machine(nullptr);
        m.reset();
        host.reset();
        unsetenv("SDL_VIDEODRIVER");
        // Only the audio test sets this one, but clearing it here also covers a run that a failed
        // ASSERT cuts short.
        unsetenv("SDL_AUDIODRIVER");
        reset_player_state();
    }
    // The vector takes a plain function with no fixture to reach, so the list is a static shared
    // by every test.
    static std::vector<int>& codes() {
        static std::vector<int> c;
        return c;
    }
    static void record_hook() {
        codes().push_back(inp(0x41));
        keyboard_hook();
    }
    // Pushing an event does not touch SDL's own keyboard or modifier state, so the modifiers a
    // case depends on must travel in mod.
    static void key(Uint32 type, SDL_Scancode sc, Uint16 mod = 0, Uint8 repeat = 0) {
        SDL_Event e{};
        e.type = type;
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.repeat = repeat;
        e.key.keysym.scancode = sc;
        e.key.keysym.mod = mod;
        SDL_PushEvent(&e);
    }
    static void window_event(Uint8 what) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.event = what;
        SDL_PushEvent(&e);
    }
    static void button(Uint32 type, Uint8 which, int x, int y) {
        SDL_Event e{};
        e.type = type;
        e.button.button = which;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.button.x = x;
        e.button.y = y;
        SDL_PushEvent(&e);
    }
    // Polls like a waiting program until cond holds, at most about n frames.
    template <class F>
    bool poll_until(F cond, int n = 30) {
        // The condition is tested before each poll, so one that already holds costs no poll; the
        // default allows 30 polls.
        for (int i = 0; i < n; ++i) {
            if (cond()) return true;
            mouse_poll();
        }
        return cond();
    }
    std::unique_ptr<pc98::Host> host;
    std::unique_ptr<pc98::Machine> m;
};

TEST_F(SdlHostTest, KeysGiveMakeAndBreakCodesAndARepeatGivesTheMakeCodeAgain) {
    int y0 = MouseState.pointer_y;
    key(SDL_KEYDOWN, SDL_SCANCODE_DOWN);
    key(SDL_KEYDOWN, SDL_SCANCODE_DOWN, 0, 1);
    key(SDL_KEYDOWN, SDL_SCANCODE_DOWN, 0, 1);
    key(SDL_KEYUP, SDL_SCANCODE_DOWN);
    key(SDL_KEYDOWN, SDL_SCANCODE_GRAVE);  // no PC-98 key: nothing
    key(SDL_KEYUP, SDL_SCANCODE_GRAVE);
    key(SDL_KEYDOWN, SDL_SCANCODE_PAUSE);
    key(SDL_KEYUP, SDL_SCANCODE_PAUSE);
    // A break code is the make code with bit 7 set: 0x3D gives 0xBD, 0x60 gives 0xE0. Pause is
    // queued after the grave key, so a code from the grave key would land before 0x60 and spoil
    // the comparison.
    std::vector<int> want = {0x3D, 0x3D, 0x3D, 0xBD, 0x60, 0xE0};
    EXPECT_TRUE(poll_until([&] { return codes().size() >= want.size(); }));
    EXPECT_EQ(codes(), want);
    // The hook stepped the pointer once for each make code of cursor down.
    EXPECT_EQ(MouseState.pointer_y, y0 + 3 * 16);
}

// Caps Lock gives its make code when a press turns the lock on and its break code when the next
// press turns it off; the key's own releases give nothing.
TEST_F(SdlHostTest, CapsLockFollowsTheLockStateAndTheToggleKeysSendNothing) {
    key(SDL_KEYDOWN, SDL_SCANCODE_CAPSLOCK, KMOD_CAPS);
    key(SDL_KEYUP, SDL_SCANCODE_CAPSLOCK, KMOD_CAPS);
    key(SDL_KEYDOWN, SDL_SCANCODE_RETURN, KMOD_LALT);  // Alt+Enter: fullscreen, not RETURN
    key(SDL_KEYUP, SDL_SCANCODE_RETURN, KMOD_LALT);
    key(SDL_KEYDOWN, SDL_SCANCODE_F11);
    key(SDL_KEYUP, SDL_SCANCODE_F11);
    key(SDL_KEYDOWN, SDL_SCANCODE_CAPSLOCK, 0);
    key(SDL_KEYUP, SDL_SCANCODE_CAPSLOCK, 0);
    std::vector<int> want = {0x71, 0xF1};
    EXPECT_TRUE(poll_until([&] { return codes().size() >= want.size(); }));
    // The wait ends at the second code, so these polls give a stray code time to appear.
    mouse_poll();
    mouse_poll();
    EXPECT_EQ(codes(), want);
    EXPECT_FALSE(m->caps_locked());
    EXPECT_EQ(KeyState, 0);
}

TEST_F(SdlHostTest, LosingTheFocusReleasesEveryHeldKeyAndButton) {
    key(SDL_KEYDOWN, SDL_SCANCODE_LEFT);
    key(SDL_KEYDOWN, SDL_SCANCODE_SPACE);
    button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 10, 10);
    EXPECT_TRUE(poll_until([&] { return MouseState.left_button && codes().size() == 2; }));
    EXPECT_EQ(KeyState, key_left | key_select);
    window_event(SDL_WINDOWEVENT_FOCUS_LOST);
    // Four codes are the two makes and the two breaks that the loss of focus brings.
    EXPECT_TRUE(poll_until([&] { return codes().size() == 4 && !MouseState.left_button; }));
    EXPECT_EQ(KeyState, 0);
    // Their own key-up events later change nothing.
    key(SDL_KEYUP, SDL_SCANCODE_LEFT);
    key(SDL_KEYUP, SDL_SCANCODE_SPACE);
    // No change is expected here, so there is no condition to wait for, only a fixed number of
    // polls.
    mouse_poll();
    mouse_poll();
    mouse_poll();
    EXPECT_EQ(codes().size(), 4u);
}

TEST_F(SdlHostTest, AClickFasterThanThePollsIsStillSeen) {
    // The dummy display gives a window of scale 1: window pixels are screen pixels.
    button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 123, 45);
    // All four events are queued before the first poll. Were they applied in one go, left_button
    // would be back at 0 before the first wait could see it, and the pointer would already be at
    // 300, 301.
    button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 123, 45);
    button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 300, 301);
    button(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, 300, 301);
    ASSERT_TRUE(poll_until([] { return MouseState.left_button == 1; }));
    EXPECT_EQ(MouseState.pointer_x, 123);
    EXPECT_EQ(MouseState.pointer_y, 45);
    ASSERT_TRUE(poll_until([] { return MouseState.left_button == 0; }));
    ASSERT_TRUE(poll_until([] { return MouseState.right_button == 1; }));
    EXPECT_EQ(MouseState.pointer_x, 300);
    EXPECT_EQ(MouseState.pointer_y, 301);
    ASSERT_TRUE(poll_until([] { return MouseState.right_button == 0; }));
}

// A key let go before the program read it (its press and release taken in one go, as from a
// loaded machine or a tool typing) is still seen pressed first.
TEST_F(SdlHostTest, AKeyFasterThanThePollsIsStillSeen) {
    key(SDL_KEYDOWN, SDL_SCANCODE_RETURN);
    key(SDL_KEYUP, SDL_SCANCODE_RETURN);
    key(SDL_KEYDOWN, SDL_SCANCODE_SPACE);
    key(SDL_KEYUP, SDL_SCANCODE_SPACE);
    // Return and Space both set key_select, so only the zero between them tells the two presses
    // apart.
    ASSERT_TRUE(poll_until([] { return (KeyState & key_select) != 0; }));
    ASSERT_TRUE(poll_until([] { return KeyState == 0; }));
    ASSERT_TRUE(poll_until([] { return (KeyState & key_select) != 0; }));
    ASSERT_TRUE(poll_until([] { return KeyState == 0; }));
    EXPECT_EQ(codes(), (std::vector<int>{0x1C, 0x9C, 0x34, 0xB4}));
}

TEST_F(SdlHostTest, ClosingTheWindowSwitchesTheMachineOff) {
    window_event(SDL_WINDOWEVENT_CLOSE);
    // The condition never holds, so the polling ends early only by the exception; without it the
    // 30 polls run out and the test fails.
    EXPECT_THROW(poll_until([] { return false; }), pc98::PowerOff);
}

TEST_F(SdlHostTest, TheAudioDevicePullsFromTheRendererAndTheLockHoldsItOff) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // Static so that the lambda needs no capture and can be passed as a plain callback, and atomic
    // because the audio thread adds to it while the test reads it.
    static std::atomic<int64_t> frames{0};
    auto render = [](void*, int16_t* out, int n) {
        // One frame is two samples, left and right, hence 2 * n values for n frames.
        std::fill(out, out + 2 * n, int16_t(0));
        frames += n;
    };
    ASSERT_TRUE(host->open_audio(render, nullptr));
    using namespace std::chrono_literals;
    // Waits at most 200 times 10 ms, about two seconds, for the first callback.
    for (int i = 0; i < 200 && frames == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_GT(frames.load(), 0);
    host->lock_audio();
    // Read only once the lock is held; read earlier, a callback could still raise the count and
    // the comparison would fail.
    int64_t held = frames;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(frames.load(), held);
    host->unlock_audio();
    for (int i = 0; i < 200 && frames == held; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_GT(frames.load(), held);
}

}  // namespace
