#include "support/menu_support.h"

#include <gtest/gtest.h>

#include <png.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include "graphics/picture.h"
#include "host/png_writer.h"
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
    PictureBuffer = machine().dos_alloc(4000).value_or(0);
    probe_caps_lock();
    install_keyboard_hook();
    detect_music_driver();
    if (MusicPresent) get_music_buffer();
    mouse_reset();
    mouse_set_arrow();
    mouse_show();
}

int picture_colour(int x, int y) { return 1 + (x / 3 + y / 5) % 14; }

void paint_picture(pc98::Machine& m) {
    for (int page = 0; page < 2; ++page)
        for (int p = 0; p < 4; ++p) {
            uint8_t* plane = m.plane(page, p);
            for (int y = 0; y < 400; ++y)
                for (int bx = 0; bx < 80; ++bx) {
                    uint8_t b = 0;
                    for (int i = 0; i < 8; ++i)
                        if (picture_colour(bx * 8 + i, y) >> p & 1) b = uint8_t(b | 0x80 >> i);
                    plane[y * 80 + bx] = b;
                }
        }
    m.mark_display_dirty();
}

pc98::Palette visible_palette() {
    pc98::Palette pal{};
    for (int c = 1; c < 15; ++c) {
        // A warm ramp for the picture, black and white at the ends.
        pal[c] = {pc98::Level{uint8_t(4 + c * 11 / 14)}, pc98::Level{uint8_t(2 + c * 8 / 14)},
                  pc98::Level{uint8_t(6 + (14 - c) * 6 / 14)}};
    }
    pal[15] = {pc98::Level{15}, pc98::Level{15}, pc98::Level{15}};
    return pal;
}

void set_visible_palette(pc98::Machine& m) { m.set_displayed_palette(visible_palette()); }

void write_title_picture(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        FAIL() << "cannot write " << path;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, 640, 400, 4, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    pc98::Palette pal = visible_palette();
    png_color colours[16];
    for (int c = 0; c < 16; ++c)
        colours[c] = {to_rgb(pal[c].r).v, to_rgb(pal[c].g).v, to_rgb(pal[c].b).v};
    png_set_PLTE(png, info, colours, 16);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    std::array<uint8_t, 320> row{};
    for (int y = 0; y < 400; ++y) {
        for (int x = 0; x < 640; x += 2)
            row[x / 2] = uint8_t(picture_colour(x, y) << 4 | picture_colour(x + 1, y));
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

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

ScopedGameDir::ScopedGameDir() {
    std::string tmpl = ::testing::TempDir() + "quen-menus-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (mkdtemp(buf.data()) == nullptr) ADD_FAILURE() << "mkdtemp " << tmpl;
    dir_ = buf.data();
    old_ = std::filesystem::current_path().string();
    std::filesystem::current_path(dir_);
}

ScopedGameDir::~ScopedGameDir() {
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
    std::filesystem::remove_all(dir_, ec);
}

Snapshot snapshot(const pc98::Machine& m, int page) {
    Snapshot s;
    s.px.resize(640 * 400);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x) s.px[size_t(y) * 640 + x] = uint8_t(m.pixel(page, x, y));
    return s;
}

Tally tally(const Snapshot& s, Rect r, uint8_t text_colour, bool inverted) {
    Tally t;
    for (int y = r.y0; y <= r.y1; ++y)
        for (int x = r.x0; x <= r.x1; ++x) {
            int v = inverted ? 15 - s.at(x, y) : s.at(x, y);
            int shade = lattice_keeps(x, y) ? picture_colour(x, y) : 0;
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
    std::vector<uint8_t> screen(640 * 400, 5);
    m.mouse().draw_pointer(screen.data());
    std::vector<std::string> rows;
    int x0 = m.mouse().x() - 1, y0 = m.mouse().y() - 1;
    for (int r = 0; r < 16; ++r) {
        std::string row;
        for (int c = 0; c < 16; ++c) {
            int x = x0 + c, y = y0 + r;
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

std::string save_shot(pc98::Machine& m, const std::string& name) {
    std::string dir = ::testing::TempDir() + "quen-menu-shots";
    std::filesystem::create_directories(dir);
    std::string path = dir + "/" + name;
    pc98::RgbFrame frame;
    m.render(frame);
    std::string err;
    EXPECT_TRUE(host::write_png(path, frame, err)) << err;
    return path;
}

std::vector<uint8_t> fullwidth_digits(int n) {
    std::vector<uint8_t> s;
    for (int i = 0; i < n; ++i) {
        s.push_back(0x82);
        s.push_back(uint8_t(0x4F + (i + 1) % 10));  // "０" is 824Fh, "１" 8250h
    }
    return s;
}

}  // namespace menu_test
