// A small program for the host tests: it runs on whichever host the environment chooses, sets the
// graphics mode and shows what input reached it as boxes that a screenshot can read.
//
//   sdl_probe          shows the probe screen and keeps it up to date, polling like a menu
//   sdl_probe retrace  shows the probe screen, then waits in a retrace loop that never polls
//   sdl_probe gamepad  plugs in a virtual game controller, presses south and the d-pad down
//                      through it (unplugged and plugged in again between them) and exits 0 once
//                      both reached the keyboard interrupt as RETURN and cursor down, 1 if not
//   sdl_probe gone-window  opens the window, sends an X event to a window that does not exist on
//                      its connection and exits 0 if the program is still there to say so
//
// The screen (640 x 400, colours of the power-on palette):
//   y   0- 79  sixteen colour bars, colour c at x 40c to 40c+39
//   y 100-131  the last code the keyboard interrupt received, bit 7 first
//   y 140-171  KeyState, bit 7 (CAPS) first
//   y 180-211  left held, right held, left pressed since start, right pressed since start
//   y 220-251  pointer x at the last left press, 10 bits, bit 9 first
//   y 260-291  pointer y at the last left press, 9 bits, bit 8 first
// A bit box is 32 x 32 at x 16 + 40i: colour 15 for 1, colour 1 for 0.
// The W key (make code 11h) moves the pointer to (480, 200) through the mouse driver.
#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "graphics/display.h"
#include "host/host_env.h"
#include "hw.h"
#include "input/keyboard.h"
#include "input/mouse.h"

namespace {

volatile int g_last_code = 0;
volatile bool g_warp = false;

void probe_hook() {
    uint8_t status = inp(0x43);
    if (!(status & 0x38)) {
        g_last_code = inp(0x41);
        if (g_last_code == 0x11) g_warp = true;
    }
    keyboard_hook();  // the player's own: KeyState, the pointer steps, the end of interrupt
}

void fill(int x, int y, int w, int h, int colour) {
    grcg_set_mode(grcg_tdw);
    for (int p = 0; p < 4; ++p) outp(0x7E, (colour >> p & 1) ? 0xFF : 0x00);
    for (int row = y; row < y + h; ++row)
        for (int b = x / 8; b < (x + w) / 8; ++b) poke(plane_blue, uint16_t(row * 80 + b), 0xFF);
    grcg_set_mode(grcg_off);
}

void bits(int y, int value, int count) {
    for (int i = 0; i < count; ++i) fill(16 + 40 * i, y, 32, 32, (value >> (count - 1 - i) & 1) ? 15 : 1);
}

// The gamepad run: each step waits for its condition, then acts.
class GamepadRun {
public:
    // Returns 0 or 1 when the run is over, -1 while it goes on.
    int step() {
        const uint64_t t = SDL_GetTicks64();
        if (start_ == 0) start_ = t;
        if (t - start_ > 15000) {
            std::fprintf(stderr, "gamepad: stuck at step %d (last code %02X)\n", state_, g_last_code);
            return 1;
        }
        auto after = [&](uint64_t ms) { return t - since_ >= ms; };
        switch (state_) {
        case 0: case 4:
            if (state_ == 4 && !after(300)) return -1;
            if (!plug()) return 1;
            next(t);
            break;
        case 1: case 5:
            // Time for the host to take the new controller.
            if (after(300)) press(state_ == 1 ? SDL_CONTROLLER_BUTTON_A : SDL_CONTROLLER_BUTTON_DPAD_DOWN, 1), next(t);
            break;
        case 2: case 6:
            if (g_last_code == (state_ == 2 ? 0x1C : 0x3D)) press(state_ == 2 ? SDL_CONTROLLER_BUTTON_A : SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0), next(t);
            break;
        case 3:
            if (g_last_code == 0x9C) {
                SDL_JoystickClose(js_);
                SDL_JoystickDetachVirtual(index_);
                next(t);
            }
            break;
        case 7:
            if (g_last_code == 0xBD) {
                std::printf("gamepad: RETURN and cursor down came through, before and after a replug\n");
                return 0;
            }
            break;
        }
        return -1;
    }

private:
    void next(uint64_t t) { ++state_, since_ = t; }
    bool plug() {
        SDL_VirtualJoystickDesc d{};
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        d.naxes = SDL_CONTROLLER_AXIS_MAX;
        d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        d.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
        d.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
        d.name = "quen test pad";
        index_ = SDL_JoystickAttachVirtualEx(&d);
        js_ = index_ >= 0 ? SDL_JoystickOpen(index_) : nullptr;
        if (!js_) std::fprintf(stderr, "gamepad: no virtual joystick: %s\n", SDL_GetError());
        return js_ != nullptr;
    }
    void press(int button, int down) { SDL_JoystickSetVirtualButton(js_, button, Uint8(down)); }
    int state_ = 0;
    uint64_t start_ = 0, since_ = 0;
    int index_ = -1;
    SDL_Joystick* js_ = nullptr;
};

int g_gamepad_result = -1;

struct Shown {
    int code = -1, keys = -1, buttons = -1, px = -1, py = -1;
    bool operator==(const Shown&) const = default;
};

int run(bool retrace, bool gamepad) {
    GamepadRun pad;
    outp(0x6A, 0x01);
    machine().bios_graphics_start();
    machine().bios_graphics_mode(0xC0);
    probe_caps_lock();
    install_keyboard_hook();
    machine().dos_set_vector(0x09, pc98::Vector{probe_hook});
    mouse_reset();
    mouse_set_arrow();
    mouse_show();
    for (int c = 0; c < 16; ++c) fill(40 * c, 0, 40, 80, c);
    Shown shown, now;
    now.code = now.px = now.py = 0;
    bool was_left = false, left_seen = false, right_seen = false;
    for (;;) {
        if (g_warp) {
            g_warp = false;
            mouse_move_to(480, 200);
        }
        bool left = MouseState.left_button, right = MouseState.right_button;
        if (left && !was_left) now.px = MouseState.pointer_x, now.py = MouseState.pointer_y;
        was_left = left;
        left_seen |= left, right_seen |= right;
        now.code = g_last_code;
        now.keys = KeyState;
        now.buttons = left << 3 | right << 2 | left_seen << 1 | int(right_seen);
        if (!(now == shown)) {
            bits(100, now.code, 8);
            bits(140, now.keys, 8);
            bits(180, now.buttons, 4);
            bits(220, now.px, 10);
            bits(260, now.py, 9);
            shown = now;
        }
        if (retrace) {
            for (;;) wait_frames(1000);
        }
        if (gamepad && (g_gamepad_result = pad.step()) >= 0) return g_gamepad_result;
        mouse_poll();
    }
}

}  // namespace

bool send_to_gone_window();  // gone_window.cpp

int main(int argc, char** argv) {
    bool retrace = argc > 1 && std::strcmp(argv[1], "retrace") == 0;
    bool gone_window = argc > 1 && std::strcmp(argv[1], "gone-window") == 0;
    bool gamepad = argc > 1 && std::strcmp(argv[1], "gamepad") == 0;
    try {
        host::HostSetup setup = host::host_from_environment();
        pc98::Machine m(*setup.host, setup.config);
        attach_machine(&m);
        int status = 0;
        try {
            if (gone_window) {
                outp(0x6A, 0x01);
                machine().bios_graphics_start();
                machine().bios_graphics_mode(0xC0);  // the window opens
                if (!send_to_gone_window()) return 2;
                std::puts("still here after an X error about a gone window");
                attach_machine(nullptr);
                return 0;
            }
            status = run(retrace, gamepad);
        } catch (const pc98::PowerOff&) {
        }
        attach_machine(nullptr);
        return status;
    } catch (const pc98::HostAbort& e) {
        attach_machine(nullptr);
        std::fprintf(stderr, "%s\n", e.message.c_str());
        return e.status;
    }
}
