/*
 * Compares the host's key mapping and window geometry with tables of expected results and with
 * rules that must hold for a whole range of inputs. The key tests go from an SDL scancode to a
 * PC-98 code, and hold that mapping against the names the input script uses. The geometry tests
 * place the 640 x 400 screen inside a larger or smaller area, then check the scaling along one
 * axis and the conversion of positions in both directions. The tests share no state, so they can
 * run in any order.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#include <ostream>
#include <string>

#include "host/input_script.h"
#include "host/sdl_host.h"

namespace host {
// Google Test finds this by argument-dependent lookup, so it has to stay in the namespace of
// Point. Without it a failed comparison of two points would print raw bytes.
void PrintTo(const Point& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }
}  // namespace host

namespace {

using host::Point;
using host::Viewport;

TEST(SdlKeyMapTest, PcKeysGiveTheirPc98Codes) {
    struct Case {
        SDL_Scancode key;
        // -1 stands for a key that gives no code.
        int code;
    };
    // The arrow keys and the keypad digits must stay apart: cursor left is 0x3B, keypad 4 is 0x46.
    const Case cases[] = {
        {SDL_SCANCODE_ESCAPE, 0x00},  {SDL_SCANCODE_LEFT, 0x3B},   {SDL_SCANCODE_DOWN, 0x3D},
        {SDL_SCANCODE_UP, 0x3A},      {SDL_SCANCODE_RIGHT, 0x3C},  {SDL_SCANCODE_KP_4, 0x46},
        {SDL_SCANCODE_KP_2, 0x4B},    {SDL_SCANCODE_KP_8, 0x43},   {SDL_SCANCODE_KP_6, 0x48},
        {SDL_SCANCODE_RETURN, 0x1C},  {SDL_SCANCODE_KP_ENTER, 0x1C}, {SDL_SCANCODE_SPACE, 0x34},
        {SDL_SCANCODE_PAUSE, 0x60},   {SDL_SCANCODE_F12, 0x60},    {SDL_SCANCODE_1, 0x01},
        {SDL_SCANCODE_0, 0x0A},       {SDL_SCANCODE_BACKSPACE, 0x0E}, {SDL_SCANCODE_TAB, 0x0F},
        {SDL_SCANCODE_F1, 0x62},      {SDL_SCANCODE_F10, 0x6B},    {SDL_SCANCODE_LSHIFT, 0x70},
        {SDL_SCANCODE_LCTRL, 0x74},   {SDL_SCANCODE_LALT, 0x73},   {SDL_SCANCODE_KP_0, 0x4E},
        // handled apart or with no PC-98 key
        {SDL_SCANCODE_CAPSLOCK, -1},  {SDL_SCANCODE_F11, -1},      {SDL_SCANCODE_GRAVE, -1},
        {SDL_SCANCODE_UNKNOWN, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host::pc98_key_code(c.key), c.code) << SDL_GetScancodeName(c.key);
}

TEST(SdlKeyMapTest, LettersAndNamedKeysAgreeWithTheInputScript) {
    for (char l = 'A'; l <= 'Z'; ++l) {
        // Works because SDL numbers the letter scancodes consecutively: 'C' is SDL_SCANCODE_A + 2.
        SDL_Scancode sc = SDL_Scancode(SDL_SCANCODE_A + (l - 'A'));
        EXPECT_EQ(host::pc98_key_code(sc), host::key_code_by_name(std::string(1, l))) << l;
    }
    const struct { const char* name; SDL_Scancode key; } named[] = {
        {"ESC", SDL_SCANCODE_ESCAPE}, {"LEFT", SDL_SCANCODE_LEFT},   {"DOWN", SDL_SCANCODE_DOWN},
        {"UP", SDL_SCANCODE_UP},      {"RIGHT", SDL_SCANCODE_RIGHT}, {"RETURN", SDL_SCANCODE_RETURN},
        {"SPACE", SDL_SCANCODE_SPACE}, {"STOP", SDL_SCANCODE_PAUSE}, {"KP2", SDL_SCANCODE_KP_2},
        {"KP4", SDL_SCANCODE_KP_4},   {"KP6", SDL_SCANCODE_KP_6},    {"KP8", SDL_SCANCODE_KP_8}};
    // Neither side is a fixed number here, so a code changed in one mapping has to change in the
    // other too. The table in the test above pins the numbers of these named keys.
    for (const auto& n : named) EXPECT_EQ(host::pc98_key_code(n.key), host::key_code_by_name(n.name)) << n.name;
}

TEST(SdlKeyMapTest, NoTwoPlacesShareACodeExceptTheDeliberateOnes) {
    // Return and keypad Enter, Pause and F12, and the left and right modifier keys are meant to
    // give one code; everything else must be unique.
    int seen[128] = {};
    for (int sc = 0; sc < SDL_NUM_SCANCODES; ++sc) {
        int code = host::pc98_key_code(sc);
        // A negative code must not reach the array index below.
        if (code < 0) continue;
        // An assertion that ends the test, because a code of 0x80 or more would write past the end
        // of seen.
        ASSERT_LT(code, 0x80) << SDL_GetScancodeName(SDL_Scancode(sc));
        ++seen[code];
    }
    for (int code = 0; code < 128; ++code) {
        bool shared = code == 0x1C || code == 0x60 || code == 0x70 || code == 0x73 || code == 0x74 || code == 0x28;
        if (!shared) {
            // At most one, not exactly one: a code that no PC key gives is fine.
            EXPECT_LE(seen[code], 1) << "code " << code;
        }
    }
}

TEST(SdlViewportTest, AWholeScaleWhenItFillsMostOfTheAreaElseTheLargestFit) {
    struct Case {
        int w, h;
        Viewport v;
        // The default lets a row leave the flag out and get the ordinary choice of scale.
        bool whole_only = false;
    };
    // For 1366 x 768 the fit is min(1366/640, 768/400) = 1.92. Scale 1 is only 52% of that, so the
    // fit wins: 640 x 1.92 = 1228 rounded down, with (1366 - 1228) / 2 = 69 at the left. At 2560 x
    // 1440 scale 3 is 83% of 3.6 and still loses, so the limit lies between 83% and 91%.
    const Case cases[] = {
        {640, 400, {0, 0, 640, 400}},
        {1280, 800, {0, 0, 1280, 800}},
        {1400, 900, {60, 50, 1280, 800}},   // 2x is 91% of the fit
        // a whole scale would leave much of the area black: the largest fit
        {1366, 768, {69, 0, 1228, 768}},
        {1920, 1080, {96, 0, 1728, 1080}},
        {2560, 1440, {128, 0, 2304, 1440}},
        {1279, 1000, {0, 100, 1279, 799}},
        // whole multiples only, as asked
        {1366, 768, {363, 184, 640, 400}, true},
        {1920, 1080, {320, 140, 1280, 800}, true},
        // smaller than the screen: the largest fractional scale, pixels still square
        {320, 300, {0, 50, 320, 200}},
        {800, 300, {160, 0, 480, 300}},
    };
    for (const auto& c : cases) {
        Viewport v = host::fit_viewport(c.w, c.h, c.whole_only);
        EXPECT_EQ(v.x, c.v.x) << c.w << "x" << c.h;
        EXPECT_EQ(v.y, c.v.y) << c.w << "x" << c.h;
        EXPECT_EQ(v.w, c.v.w) << c.w << "x" << c.h;
        EXPECT_EQ(v.h, c.v.h) << c.w << "x" << c.h;
    }
}

// Sharp scaling: every screen pixel keeps a solid core of the whole enlargement's size or one
// less, and only the dots between two screen pixels mix them; a whole scale mixes nothing.
TEST(SdlViewportTest, SharpScalingMixesOnlyAtTheEdgesOfScreenPixels) {
    // Each pair is one axis, width or height, before and after scaling. The first spells out
    // std::pair so that the list's type can be deduced.
    for (auto [from, to] : {std::pair{640, 1228}, {400, 768}, {640, 1728}, {400, 1080}, {640, 1280}, {640, 640}}) {
        SCOPED_TRACE(std::to_string(from) + " to " + std::to_string(to));
        const auto taps = host::sharp_scaler(from, to);
        ASSERT_EQ(int(taps.size()), to);
        std::vector<int> solid(static_cast<size_t>(from), 0);
        int mixed = 0;
        for (size_t x = 0; x < taps.size(); ++x) {
            const auto& t = taps[x];
            ASSERT_TRUE(t.b == t.a || t.b == t.a + 1);
            // The source position may stay or advance from dot to dot but never step back; the
            // first dot has no predecessor.
            if (x) {
                EXPECT_GE(t.a, taps[x - 1].a);
            }
            if (t.wb == 0) ++solid[size_t(t.a)];
            else ++mixed;
        }
        // Rounded down: 640 to 1728 gives 2, so each screen pixel must have 1 to 3 unmixed dots.
        // The upper limit is one above the scale because the true ratio, 2.7, is larger.
        const int scale = to / from;
        if (to % from == 0) {
            EXPECT_EQ(mixed, 0);
        }
        for (int n : solid) {
            EXPECT_GE(n, std::max(scale - 1, 0));
            EXPECT_LE(n, scale + 1);
        }
        EXPECT_LE(mixed, from);  // at most one mixed dot per edge
        // The two ends must reach the first and last screen pixel, so that no edge of the picture
        // is lost.
        EXPECT_EQ(taps.front().a, 0);
        EXPECT_EQ(taps.back().b, from - 1);
    }
}

TEST(SdlViewportTest, TheWindowScaleFitsTheScreen) {
    EXPECT_EQ(host::window_scale(1920, 1080), 2);
    EXPECT_EQ(host::window_scale(1366, 768), 1);
    EXPECT_EQ(host::window_scale(3840, 2160), 5);
    EXPECT_EQ(host::window_scale(2560, 1600), 4);
    EXPECT_EQ(host::window_scale(800, 300), 1);
}

TEST(SdlViewportTest, MousePositionsGoThroughTheScaleAndTheLetterbox) {
    Viewport v = host::fit_viewport(1400, 900);  // scale 2 at (60, 50)
    struct Case {
        Point area, screen;
    };
    // Two area positions share a screen pixel at this scale: 60 and 61 give x 0, 62 gives 1. Out
    // of range, each axis is clamped by itself: (-30, 500) becomes x 0, while y is still (500 -
    // 50) / 2 = 225.
    const Case cases[] = {
        {{60, 50}, {0, 0}},       {{61, 51}, {0, 0}},       {{62, 52}, {1, 1}},
        {{260, 150}, {100, 50}},  {{261, 151}, {100, 50}},  {{1339, 849}, {639, 399}},
        // in the black bars: the nearest edge of the screen
        {{0, 0}, {0, 0}},         {{59, 49}, {0, 0}},       {{1399, 899}, {639, 399}},
        {{-30, 500}, {0, 225}},   {{700, 2000}, {320, 399}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host::area_to_screen(v, c.area), c.screen) << c.area.x << "," << c.area.y;
}

// The round trip starts from the screen, since several area positions can share one pixel. The
// areas are at least 640 x 400; in a smaller one, pixels would have to share positions and could
// not all come back.
TEST(SdlViewportTest, AScreenPixelMapsToItsOwnArea) {
    for (auto [w, h] : {std::pair{640, 400}, {1400, 900}, {1920, 1080}, {3000, 2000}}) {
        Viewport v = host::fit_viewport(w, h);
        for (Point p : {Point{0, 0}, Point{1, 1}, Point{100, 50}, Point{320, 200}, Point{639, 399}}) {
            // Rounding matters at fractional scales. At 1920 x 1080 the scale is 2.7 and pixel 1
            // begins at 96 + 2.7 = 98.7; position 98 would still belong to pixel 0.
            Point a = host::screen_to_area(v, p);
            EXPECT_EQ(host::area_to_screen(v, a), p) << w << "x" << h << " at " << p.x << "," << p.y;
        }
    }
}

}  // namespace
