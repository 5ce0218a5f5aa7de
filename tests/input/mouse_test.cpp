// The mouse layer over the emulated driver: no mouse, the buttons, and the two pointer shapes as
// they come out on a rendered frame.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "host/png_writer.h"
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

class MouseTest : public PlayerTest {};

// A script that lets the program poll idly a number of times before the machine is switched off.
std::string idle_polls(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "frames 1\n";
    return s;
}

// Without a mouse the layer still keeps its own position and limits in MouseState, while the
// driver must stay as it was.
TEST_F(MouseTest, NoMouseSkipsEveryDriverCallButKeepsPositionAndLimits) {
    boot(idle_polls(5), config(false));
    mouse_reset();
    EXPECT_EQ(MouseState.present, 0);
    pc98::MouseDriver& d = m->mouse();
    // Taken after the reset and before the calls under test, so the later comparison needs no
    // knowledge of where the driver starts.
    int16_t dx = d.x(), dy = d.y();
    mouse_set_arrow();
    mouse_show();
    mouse_hide();
    mouse_show();
    mouse_set_blank_shape();
    // The calls above are show, hide, show: an uneven number, so the counter would not end at -1
    // if they had got through.
    EXPECT_EQ(d.show_counter(), -1);  // show and hide never reached the driver
    mouse_move_to(320, 296);
    EXPECT_EQ(MouseState.pointer_x, 320);
    EXPECT_EQ(MouseState.pointer_y, 296);
    EXPECT_EQ(d.x(), dx);
    EXPECT_EQ(d.y(), dy);
    mouse_set_limits(256, 288, 384, 383);
    EXPECT_EQ(MouseState.x_min, 256);
    EXPECT_EQ(MouseState.y_min, 288);
    EXPECT_EQ(MouseState.x_max, 384);
    EXPECT_EQ(MouseState.y_max, 383);
    // The driver's range was not set: a physical move is not confined to it.
    d.host_move(0, 0);
    // With the limits passed on, x would have stopped at 256.
    EXPECT_EQ(d.x(), 0);
    // Polling changes nothing, whatever the hardware does.
    d.host_buttons(3);
    // Differs from the stored (320, 296), so a poll that read the driver would be noticed.
    d.host_move(100, 100);
    mouse_poll();
    EXPECT_EQ(MouseState.pointer_x, 320);
    EXPECT_EQ(MouseState.pointer_y, 296);
    EXPECT_EQ(MouseState.left_button, 0);
    EXPECT_EQ(MouseState.right_button, 0);
}

TEST_F(MouseTest, PollTakesPositionAndTheTwoLowButtonBits) {
    struct Case { uint16_t bits; uint8_t left, right; };
    // Bit 0 is left and bit 1 is right, and each is stored as 0 or 1: bits 2 must give right = 1,
    // not 2. Bits 5 (101b) give left alone, since the higher bits are ignored.
    const Case cases[] = {{0, 0, 0}, {1, 1, 0}, {2, 0, 1}, {3, 1, 1},
                          {4, 0, 0}, {5, 1, 0}, {6, 0, 1}, {0xFFFF, 1, 1}, {0xFFFC, 0, 0}};
    // The test polls ten times, nine cases and one move, so the script must allow at least that
    // many.
    boot(idle_polls(20));
    mouse_reset();
    ASSERT_EQ(MouseState.present, 1);
    for (const Case& c : cases) {
        m->mouse().host_buttons(c.bits);
        mouse_poll();
        EXPECT_EQ(MouseState.left_button, c.left) << "bits " << c.bits;
        EXPECT_EQ(MouseState.right_button, c.right) << "bits " << c.bits;
    }
    m->mouse().host_move(123, 45);
    mouse_poll();
    EXPECT_EQ(MouseState.pointer_x, 123);
    EXPECT_EQ(MouseState.pointer_y, 45);
}

TEST_F(MouseTest, ResetZeroesPositionAndButtonsButKeepsTheLimits) {
    boot();
    mouse_reset();
    mouse_set_limits(10, 20, 30, 40);
    // Position and buttons are made nonzero first; otherwise the checks after the second reset
    // could pass without it doing anything.
    mouse_move_to(25, 35);
    m->mouse().host_buttons(3);
    mouse_poll();
    mouse_reset();
    // (0, 0) lies outside the limits of 10 to 30 and 20 to 40 that are still in force: the reset
    // does not confine the position to them.
    EXPECT_EQ(MouseState.pointer_x, 0);
    EXPECT_EQ(MouseState.pointer_y, 0);
    EXPECT_EQ(MouseState.left_button, 0);
    EXPECT_EQ(MouseState.right_button, 0);
    EXPECT_EQ(MouseState.x_min, 10);
    EXPECT_EQ(MouseState.y_max, 40);
}

// The arrow as drawn: # colour 0, O colour 15, . the picture under it.
constexpr const char* kArrow[16] = {
    "##..............", "#O#.............", "#OO#............", "#OOO#...........",
    "#OOOO#..........", "#OOOOO#.........", "#OOOOOO#........", "#OOOOOOO#.......",
    "#OOOOOOOO#......", "#OOOOO#####.....", "#OO#OO#.........", "#O#.#OO#........",
    "##..#OO#........", ".....#OO#.......", ".....#OO#.......", "......##........",
};

// A picture of colours 1 to 14 only, different in neighbouring pixels.
int picture_colour(int x, int y) { return (x + 3 * y) % 14 + 1; }

void draw_picture(pc98::Machine& m) {
    for (int y = 0; y < pc98::kHeight; ++y)
        for (int x = 0; x < pc98::kWidth; ++x) {
            // A row is 80 bytes and the leftmost pixel is the top bit. Pixel (10, 2) has colour 16
            // % 14 + 1 = 3, at offset 161 with bit 0x20: set in planes 0 and 1, cleared in 2 and
            // 3.
            int c = picture_colour(x, y), off = y * 80 + x / 8, bit = 0x80 >> (x & 7);
            for (int p = 0; p < 4; ++p) {
                uint8_t& b = m.plane(0, p)[off];
                b = uint8_t((c >> p & 1) ? (b | bit) : (b & ~bit));
            }
        }
}

// The colour index shown at each pixel, from the rendered frame's RGB.
std::array<uint8_t, pc98::kWidth * pc98::kHeight> shown_indices(pc98::Machine& m, const pc98::RgbFrame& f) {
    std::array<uint8_t, pc98::kWidth * pc98::kHeight> out{};
    const pc98::Palette& pal = m.displayed_palette();
    for (size_t i = 0; i < out.size(); ++i) {
        // If two palette entries had the same RGB, the later one would win, so the result is exact
        // only while the 16 colours differ.
        int found = -1;
        for (int c = 0; c < 16; ++c)
            if (f.px[3 * i] == to_rgb(pal[c].r).v && f.px[3 * i + 1] == to_rgb(pal[c].g).v &&
                f.px[3 * i + 2] == to_rgb(pal[c].b).v)
                found = c;
        // A pixel that matches no entry turns from -1 into 255, which equals no expected colour
        // and so fails the comparison.
        out[i] = uint8_t(found);
    }
    return out;
}

TEST_F(MouseTest, ArrowIsDrawnPixelForPixelWithItsHotSpotAtOneOne) {
    boot();
    draw_picture(*m);
    mouse_reset();
    mouse_set_arrow();
    mouse_show();
    mouse_move_to(200, 100);
    pc98::RgbFrame frame;
    m->render(frame);
    std::string err;
    // The PNG is only for looking at; the comparison below works on the frame in memory.
    EXPECT_TRUE(host::write_png(::testing::TempDir() + "/arrow_pointer.png", frame, err)) << err;
    auto shown = shown_indices(*m, frame);
    int mismatches = 0;
    for (int y = 0; y < pc98::kHeight; ++y)
        for (int x = 0; x < pc98::kWidth; ++x) {
            int want = picture_colour(x, y);
            // The 16 x 16 shape starts at (199, 99), so pixel (200, 100) is kArrow[1][1], an O,
            // and must show colour 15.
            int r = y - 99, c = x - 199;  // the hot spot (1, 1) lies on the pointer position
            if (r >= 0 && r < 16 && c >= 0 && c < 16) {
                char p = kArrow[r][c];
                // A dot leaves the picture's colour as the wanted one, so the see-through parts
                // are checked as well. The picture never uses 0 or 15, so a missing arrow pixel
                // cannot match by chance.
                if (p == '#') want = 0;
                if (p == 'O') want = 15;
            }
            // The count goes up only on a mismatch, and only the first nine are reported one by
            // one, to keep a badly wrong frame readable.
            if (shown[size_t(y * pc98::kWidth + x)] != want && ++mismatches < 10)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") shows "
                              << int(shown[size_t(y * pc98::kWidth + x)]) << ", not " << want;
        }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(MouseTest, BlankShapeDrawsNothingButStillReportsPositionAndButtons) {
    boot(idle_polls(5));
    draw_picture(*m);
    mouse_reset();
    mouse_set_blank_shape();
    mouse_show();
    mouse_move_to(200, 100);
    // Shows that the unchanged picture below comes from the blank shape and not from a hidden
    // pointer.
    EXPECT_TRUE(m->mouse().pointer_visible());
    pc98::RgbFrame frame;
    m->render(frame);
    auto shown = shown_indices(*m, frame);
    for (int y = 0; y < pc98::kHeight; ++y)
        for (int x = 0; x < pc98::kWidth; ++x)
            ASSERT_EQ(shown[size_t(y * pc98::kWidth + x)], picture_colour(x, y)) << x << ", " << y;
    // Moved on the driver's side only; MouseState follows at the next mouse_poll.
    m->mouse().host_move(321, 222);
    m->mouse().host_buttons(2);
    mouse_poll();
    EXPECT_EQ(MouseState.pointer_x, 321);
    EXPECT_EQ(MouseState.pointer_y, 222);
    EXPECT_EQ(MouseState.left_button, 0);
    EXPECT_EQ(MouseState.right_button, 1);
}

}  // namespace
