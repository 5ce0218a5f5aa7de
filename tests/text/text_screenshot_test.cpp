// A full message window of Japanese text over a many-coloured picture, in both styles, written as
// PNG screenshots (to QUEN_SHOTS when set, else the test's temporary folder) for a person to look
// at. The assertions check what can be checked by machine: every character has a glyph and all
// text stays inside the window.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "graphics/display.h"
#include "host/png_writer.h"
#include "hw.h"
#include "support/player_fixture.h"
#include "text/glyph.h"
#include "text/message_window.h"
#include "text/vram_pictures.h"

namespace {

using testing_support::PlayerTest;
using text_test::paint;

// Four lines of thirty characters: kana, kanji, punctuation, full-width digits and letters.
const char* const kLines[4] = {
    "「夕暮れの駅前で、私は彼女を待っていた。改札口の上にある大き",
    "な時計は、午後６時３０分を指している。もう約束の時間なのだ。",
    "「ごめん、待った？」とアキコが笑う。ＰＣ－９８で遊んだ新作の",
    "ＡＤＶ《Ｑｕｅｎ》の話をしながら、二人は並んで歩き出した……",
};

std::string to_sjis(const char* utf8) {
    iconv_t cd = iconv_open("CP932", "UTF-8");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string in(utf8), out(in.size() * 2, '\0');
    char* ip = in.data();
    char* op = out.data();
    size_t il = in.size(), ol = out.size();
    EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), size_t(-1)) << utf8;
    iconv_close(cd);
    out.resize(out.size() - ol);
    return out;
}

// An evening street: a dithered sky, a sun, hills, a red building with lit windows, a road.
int scene_colour(int x, int y) {
    static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    const double dx = x - 470, dy = y - 160;
    const double hill = 230 + 25 * std::sin(x / 70.0) + 12 * std::sin(x / 23.0);
    if (x >= 90 && x < 230 && y >= 120 && y < 340) {             // building
        const bool window = (x - 90) % 28 >= 8 && (x - 90) % 28 < 20 && (y - 120) % 36 >= 10 &&
                            (y - 120) % 36 < 26;
        return window ? 11 : 10;
    }
    if (y >= 330) return (y / 6 + x / 40) % 2 ? 12 : 13;          // road, paved in stripes
    if (y >= hill + 40) return 8;                                 // meadow
    if (y >= hill) return (x / 12 + y / 12) % 3 ? 7 : 9;          // hills with trees
    if (dx * dx + dy * dy < 45 * 45) return 5;                    // sun
    const int band = y * 4 / 230;                                 // sky: 1 at the top to 4
    const int frac = (y * 4 * 16 / 230) % 16;
    return 1 + band + (frac > bayer[y & 3][x & 3] && band < 3 ? 1 : 0);
}

pc98::Palette scene_palette() {
    auto lv = [](int r, int g, int b) {
        return pc98::PaletteEntry{pc98::Level{uint8_t(r)}, pc98::Level{uint8_t(g)},
                                  pc98::Level{uint8_t(b)}};
    };
    return {lv(0, 0, 0),    lv(2, 2, 7),   lv(5, 3, 9),    lv(11, 5, 8),
            lv(15, 9, 5),   lv(15, 14, 6), lv(6, 4, 8),    lv(2, 7, 3),
            lv(4, 10, 3),   lv(1, 5, 2),   lv(11, 3, 3),   lv(15, 13, 8),
            lv(7, 7, 7),    lv(5, 5, 6),   lv(9, 9, 10),   lv(15, 15, 15)};
}

std::string shots_dir() {
    const char* d = std::getenv("QUEN_SHOTS");
    return d && *d ? std::string(d) : ::testing::TempDir();
}

class TextScreenshotTest : public PlayerTest {};

TEST_F(TextScreenshotTest, FullWindowOfTextInBothStyles) {
    struct Style {
        uint8_t shade, colour;
        const char* file;
    };
    const Style styles[] = {{0x00, 0xFF, "text-window-dark.png"},
                            {0xFF, 0x00, "text-window-light.png"}};
    for (const Style& s : styles) {
        boot();
        m->set_displayed_palette(scene_palette());
        for (int page = 0; page < 2; ++page) paint(*m, page, scene_colour);
        ShadeMode = s.shade;
        TextColour = s.colour;
        draw_message_window();
        for (int line = 0; line < 4; ++line) {
            const std::string text = to_sjis(kLines[line]);
            ASSERT_EQ(text.size(), 60u) << "line " << line << " is not 30 characters";
            for (int i = 0; i < 30; ++i) {
                const auto hi = uint8_t(text[size_t(2 * i)]), lo = uint8_t(text[size_t(2 * i + 1)]);
                uint8_t pattern[34];
                m->bios_font_read(sjis_to_jis(uint16_t(hi << 8 | lo)), pattern);
                bool any = false;
                for (int b = 2; b < 34; ++b) any = any || pattern[b];
                EXPECT_TRUE(any) << "no glyph for line " << line << " character " << i;
                draw_glyph(hi, lo, uint16_t(25610 + 1280 * line + 2 * i));
            }
        }
        // Outside the window the screen is the picture, untouched.
        int changed_outside = 0;
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 640; ++x)
                if ((x < 72 || x > 567 || y < 312 || y > 391) && m->pixel(0, x, y) != m->pixel(1, x, y))
                    ++changed_outside;
        EXPECT_EQ(changed_outside, 0);

        pc98::RgbFrame frame;
        m->render(frame);
        std::string err;
        EXPECT_TRUE(host::write_png(shots_dir() + "/" + s.file, frame, err)) << err;
    }
}

}  // namespace
