// The SDL2 host: a real window, real time, PC keys as PC-98 codes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "comforts/comforts.h"
#include "host/input_script.h"
#include "pc98/host.h"

namespace host {

// How the window keeps time, and whether it is watched.
struct WindowOptions {
    // The machine may run up to a frame ahead of the wall clock at a wait for time, so that the
    // frame that answers an input is shown as soon as it is computed (QUEN_RUNAHEAD=off: never).
    bool run_ahead = true;
    // The socket of quen-game play --watch (QUEN_WATCH), or -1 for a game that is not watched
    // (then nothing can be reloaded).
    int watch_fd = -1;
};

std::unique_ptr<pc98::Host> make_sdl_host(std::unique_ptr<InputScript> script, std::string shots_dir,
                                          ComfortSettings comforts = {}, WindowOptions options = {});

// The pieces of the SDL host that need no window, so that tests can check them.

// PC-98 make code of a PC key given by its SDL scancode (a key's place on the keyboard), or -1
// when the PC-98 keyboard has no such key. Caps Lock (a lock), F11 and Alt+Enter (the fullscreen
// toggle) are handled apart and give -1.
int pc98_key_code(int sdl_scancode);

// Where the 640 x 400 screen goes in a drawing area of out_w x out_h pixels, centred, the rest
// black: the largest whole scale that fits when it fills most of the area (or always, with
// whole_only), else the largest scale that fits, drawn sharp (sharp_scaler below).
struct Viewport {
    int x = 0, y = 0, w = 640, h = 400;
};
Viewport fit_viewport(int out_w, int out_h, bool whole_only = false);
// A whole scale is kept when it is at least this share of the largest fit, side for side.
inline constexpr double kWholeScaleShare = 0.85;

// Sharp scaling of one axis, as emulators' sharp-bilinear: the screen enlarged by the next whole
// factor (nearest neighbour), then smoothly reduced to the size wanted, so that only the dots
// along the edges between screen pixels are mixed. For each pixel of the result: the two screen
// pixels it takes and the weight of the second, 0 to 256 (0 when both are one).
struct SharpTap {
    int a = 0, b = 0, wb = 0;
};
std::vector<SharpTap> sharp_scaler(int from, int to);

// The whole factor of the window: the largest that fits a screen of screen_w x screen_h, at least 1.
int window_scale(int screen_w, int screen_h);

// A point of the drawing area to a screen pixel (clamped to 640 x 400), and a screen pixel to the
// centre of its area in the drawing area.
struct Point {
    int x = 0, y = 0;
    bool operator==(const Point&) const = default;
};
Point area_to_screen(const Viewport& v, Point p);
Point screen_to_area(const Viewport& v, Point p);

}  // namespace host
