#include "support/menu_support.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "host/png_writer.h"
#include "hw.h"
#include "input/keyboard.h"
#include "input/mouse.h"
#include "pc98/mouse_driver.h"

namespace menu_test {

void start_machine() {
    outp(0x6A, 0x01);
    machine().bios_graphics_start();
    machine().bios_graphics_mode(0xC0);
    probe_caps_lock();
    install_keyboard_hook();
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

void set_visible_palette(pc98::Machine& m) {
    pc98::Palette pal{};
    for (int c = 0; c < 16; ++c) {
        // Grey-blue steps for the picture, black and white at the ends.
        uint8_t l = uint8_t(c);
        pal[c] = {pc98::Level{uint8_t(l * 3 / 4)}, pc98::Level{uint8_t(l * 7 / 8)}, pc98::Level{l}};
    }
    pal[0] = {};
    pal[15] = {pc98::Level{15}, pc98::Level{15}, pc98::Level{15}};
    m.set_displayed_palette(pal);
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
