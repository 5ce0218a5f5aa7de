/*
 * Brings a machine up for the menus, paints known pictures into its planes and reads pixels back
 * to tell picture, shade and text apart. The checks compute picture_colour again at each
 * coordinate instead of keeping a reference image, so tally and changed_from_picture suit only
 * pages painted with it. The pointer's shape is found by drawing the overlay onto a scratch screen
 * of one colour. The picture writer encodes the same kind of colour function that paint_picture
 * takes.
 */
#include "support/menu_support.h"

#include <gtest/gtest.h>

#include <png.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdio>

#include "graphics/picture.h"
#include "hw.h"
#include "input/keyboard.h"
#include "input/mouse.h"
#include "pc98/graphics_driver.h"
#include "pc98/mouse_driver.h"
#include "sound/bgm.h"

namespace menu_test {

void start_machine() {
    outp(0x6A, 0x01);
    machine().bios_graphics_start();
    machine().bios_graphics_mode(0xC0);
    // The driver's palette area and the picture block, as start-up takes them.
    pc98::FarPtr wa = machine().graphics_driver().work_area();
    PaletteArea = pc98::FarPtr{wa.seg, uint16_t(wa.off + pc98::GraphicsDriver::kPaletteOffset)};
    // When DOS has no block to give, PictureBuffer becomes 0 and the set-up goes on.
    PictureBuffer = machine().dos_alloc(4000).value_or(0);
    probe_caps_lock();
    install_keyboard_hook();
    detect_music_driver();
    if (MusicPresent) get_music_buffer();
    mouse_reset();
    mouse_set_arrow();
    mouse_show();
}

// Blocks 3 pixels wide and 5 high step through 1 to 14 and wrap: at (41, 7) the sum 13 + 1 is 0
// modulo 14, which gives colour 1.
int picture_colour(int x, int y) { return 1 + (x / 3 + y / 5) % 14; }

void paint_picture(pc98::Machine& m, ColourFn colour) {
    for (int page = 0; page < 2; ++page)
        for (int p = 0; p < 4; ++p) {
            uint8_t* plane = m.plane(page, p);
            for (int y = 0; y < 400; ++y)
                for (int bx = 0; bx < 80; ++bx) {
                    uint8_t b = 0;
                    // The shifts bind tighter than & and |, so this puts bit p of the colour into
                    // plane p, leftmost pixel in the top bit. Colour 5 at i = 0 sets 80h in planes
                    // 0 and 2 only.
                    for (int i = 0; i < 8; ++i)
                        if (colour(bx * 8 + i, y) >> p & 1) b = uint8_t(b | 0x80 >> i);
                    plane[y * 80 + bx] = b;
                }
        }
    // The planes were written through raw pointers, so the machine has to be told that the display
    // changed.
    m.mark_display_dirty();
}

pc98::Palette visible_palette() {
    pc98::Palette pal{};
    // Red and green rise while blue falls: c = 1 gives levels (4, 2, 11) and c = 14 gives (15, 10,
    // 6), all within the limit of 15.
    for (int c = 1; c < 15; ++c) {
        // A warm ramp for the picture, black and white at the ends.
        pal[c] = {pc98::Level{uint8_t(4 + c * 11 / 14)}, pc98::Level{uint8_t(2 + c * 8 / 14)},
                  pc98::Level{uint8_t(6 + (14 - c) * 6 / 14)}};
    }
    pal[15] = {pc98::Level{15}, pc98::Level{15}, pc98::Level{15}};
    return pal;
}

int scene_colour(int x, int y) {
    // Sun, sky in bands dithered into each other, two ranges of hills, a house with a red roof.
    int dx = x - 470, dy = y - 110;
    if (dx * dx + dy * dy < 40 * 40) return 6;
    int hill_far = 250 - int(40 * std::sin(x / 70.0) + 20 * std::sin(x / 23.0 + 1));
    int hill_near = 300 - int(30 * std::sin(x / 110.0 + 2) + 10 * std::sin(x / 31.0));
    bool wall = x >= 120 && x < 220 && y >= 250 && y < 320;
    bool door = x >= 160 && x < 182 && y >= 280 && y < 320;
    bool window = (x >= 132 && x < 152 && y >= 266 && y < 286) || (x >= 192 && x < 212 && y >= 266 && y < 286);
    // The half-width grows downwards, from 10 at y 200 to 78 at y 249, so the eaves reach past the
    // wall, which is 100 pixels wide.
    bool roof = y >= 200 && y < 250 && std::abs(x - 170) < (y - 200) * 7 / 5 + 10;
    // The first match wins, so the order is front to back: door and windows lie inside the wall
    // and would vanish if it were tested before them.
    if (door) return 10;
    if (window) return 3;
    if (wall) return 13;
    if (roof) return 12;
    if (y > hill_near + 60) return 11;
    if (y > hill_near) return ((x + y) % 7 == 0) ? 9 : 8;
    if (y > hill_far) return ((x * 3 + y) % 11 == 0) ? 8 : 7;
    // A sky band is 45 rows high. Its rows 31 to 40 alternate with the next band's colour and rows
    // 41 to 44 take it wholly: y = 80 is row 35 of band 1, a checkerboard of colours 2 and 3. The
    // cap at 5 keeps low sky out of the sun's colour 6.
    int band = y / 45, frac = y % 45;
    bool next = frac > 30 && ((x + y) % 2 == 0 || frac > 40);
    return std::min(5, 1 + band + (next ? 1 : 0));
}

// The order follows the indices scene_colour returns: 1 to 5 sky, 6 sun, 7 to 9 hills, 10 door, 11
// foreground, 12 roof, 13 wall.
pc98::Palette scene_palette() {
    auto e = [](int r, int g, int b) {
        return pc98::PaletteEntry{pc98::Level{uint8_t(r)}, pc98::Level{uint8_t(g)}, pc98::Level{uint8_t(b)}};
    };
    return {e(0, 0, 0),    e(3, 5, 12),   e(4, 7, 13),   e(6, 9, 14),   e(8, 11, 15),
            e(11, 13, 15), e(15, 14, 6),  e(4, 9, 4),    e(3, 11, 3),   e(6, 13, 5),
            e(7, 4, 2),    e(5, 7, 3),    e(12, 3, 2),   e(14, 13, 10), e(9, 9, 9),
            e(15, 15, 15)};
}

void write_title_picture(const std::string& path) { write_picture(path, picture_colour, visible_palette()); }

void write_picture(const std::string& path, ColourFn colour, const pc98::Palette& pal) {
    FILE* f = std::fopen(path.c_str(), "wb");
    // ASSERT_NE returns from this function only, so the calling test goes on after a failed open.
    ASSERT_NE(f, nullptr) << path;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng's default error handler jumps back here from a failing call below. The jump skips
    // destructors, so nothing declared after this point may need one.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        FAIL() << "cannot write " << path;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, 640, 400, 4, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color colours[16];
    for (int c = 0; c < 16; ++c)
        colours[c] = {to_rgb(pal[c].r).v, to_rgb(pal[c].g).v, to_rgb(pal[c].b).v};
    png_set_PLTE(png, info, colours, 16);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    std::array<uint8_t, 320> row{};
    for (int y = 0; y < 400; ++y) {
        // Two pixels share a byte, the left one in the high half: colours 3 and 12 give 3Ch. An
        // index above 15 for the right pixel would spill into its left neighbour.
        for (int x = 0; x < 640; x += 2)
            row[x / 2] = uint8_t(colour(x, y) << 4 | colour(x + 1, y));
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// The track length of 12 counts three events of 4 bytes and must change with them. The delta of
// 60h is 96 ticks, so the note lasts one quarter.
void write_title_music(const std::string& path) {
    // Format 0, one track, 96 ticks a quarter: one middle C, then the end of the track.
    const uint8_t smf[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
                           'M', 'T', 'r', 'k', 0, 0, 0, 12,
                           0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00};
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(smf, 1, sizeof smf, f);
    std::fclose(f);
}

Snapshot snapshot(const pc98::Machine& m, int page) {
    Snapshot s;
    // The pixels are copied row by row, the order Snapshot::at indexes, so later drawing leaves
    // the snapshot as it was.
    s.px.resize(640 * 400);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x) s.px[size_t(y) * 640 + x] = uint8_t(m.pixel(page, x, y));
    return s;
}

Tally tally(const Snapshot& s, Rect r, uint8_t text_colour, bool inverted) {
    Tally t;
    for (int y = r.y0; y <= r.y1; ++y)
        for (int x = r.x0; x <= r.x1; ++x) {
            // Inversion maps v to 15 - v, so text of colour 15 stands as 0 in the bar and comes
            // back as 15 here.
            int v = inverted ? 15 - s.at(x, y) : s.at(x, y);
            int shade = lattice_keeps(x, y) ? picture_colour(x, y) : 0;
            // Shade is tested before text. Colour 15 never occurs in the lattice, but text of
            // colour 0 would count as shade wherever the lattice drops the picture.
            if (v == shade) ++t.shade;
            else if (v == (text_colour & 15)) ++t.text;
            else ++t.other;
        }
    return t;
}

int changed_from_picture(const Snapshot& s, Rect r) {
    int n = 0;
    for (int y = r.y0; y <= r.y1; ++y)
        for (int x = r.x0; x <= r.x1; ++x) n += s.at(x, y) != picture_colour(x, y);
    return n;
}

int differing(const Snapshot& a, const Snapshot& b, Rect r) {
    int n = 0;
    for (int y = r.y0; y <= r.y1; ++y)
        for (int x = r.x0; x <= r.x1; ++x) n += a.at(x, y) != b.at(x, y);
    return n;
}

const std::vector<std::string> arrow_picture = {
    "##..............", "#O#.............", "#OO#............", "#OOO#...........",
    "#OOOO#..........", "#OOOOO#.........", "#OOOOOO#........", "#OOOOOOO#.......",
    "#OOOOOOOO#......", "#OOOOO#####.....", "#OO#OO#.........", "#O#.#OO#........",
    "##..#OO#........", ".....#OO#.......", ".....#OO#.......", "......##........",
};

std::vector<std::string> pointer_picture(pc98::Machine& m) {
    // Background 5 is neither of the arrow's colours, 0 and 15, so a drawn pixel stands out. A
    // value other than these three becomes '?', which matches nothing in arrow_picture.
    std::vector<uint8_t> screen(640 * 400, 5);
    m.mouse().draw_pointer(screen.data());
    std::vector<std::string> rows;
    int x0 = m.mouse().x() - 1, y0 = m.mouse().y() - 1;
    for (int r = 0; r < 16; ++r) {
        std::string row;
        for (int c = 0; c < 16; ++c) {
            int x = x0 + c, y = y0 + r;
            // Cells beyond the screen edge read as background. Without the range test, x = -1
            // would read the end of the row above, or before the vector on row 0.
            uint8_t v = (x >= 0 && x < 640 && y >= 0 && y < 400) ? screen[y * 640 + x] : 5;
            row += v == 0 ? '#' : v == 15 ? 'O' : v == 5 ? '.' : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

bool pointer_invisible(pc98::Machine& m) {
    std::vector<uint8_t> screen(640 * 400, 5);
    m.mouse().draw_pointer(screen.data());
    for (uint8_t v : screen)
        if (v != 5) return false;
    return true;
}

void expect_pointer_free_for_story(pc98::Machine& m) {
    EXPECT_EQ(MouseState.x_min, 0);
    EXPECT_EQ(MouseState.y_min, 0);
    EXPECT_EQ(MouseState.x_max, 639);
    EXPECT_EQ(MouseState.y_max, 399);
    EXPECT_EQ(MouseState.pointer_x, 320);
    EXPECT_EQ(MouseState.pointer_y, 399);
    EXPECT_TRUE(pointer_invisible(m));
    // A hidden pointer would pass the check above as well, so this one tells the blank shape from
    // a hidden pointer.
    EXPECT_EQ(m.mouse().pointer_visible(), MouseState.present == 1);
}

std::vector<uint8_t> fullwidth_digits(int n) {
    std::vector<uint8_t> s;
    for (int i = 0; i < n; ++i) {
        s.push_back(0x82);
        // The tenth character is the digit 0: i = 9 gives 82h 4Fh, and i = 10 starts again at 82h
        // 50h.
        s.push_back(uint8_t(0x4F + (i + 1) % 10));  // "０" is 824Fh, "１" 8250h
    }
    return s;
}

}  // namespace menu_test
