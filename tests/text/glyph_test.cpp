#include "text/glyph.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "graphics/display.h"
#include "hw.h"
#include "input/mouse.h"
#include "pc98/mouse_driver.h"
#include "support/player_fixture.h"
#include "text/vram_pictures.h"

namespace {

using testing_support::PlayerTest;
using text_test::mixed_colour;
using text_test::paint;

class GlyphTest : public PlayerTest {};

// The 16 rows of a JIS code's pattern as the font service gives it, bit 15 the leftmost pixel.
std::array<uint16_t, 16> rom_rows(pc98::Machine& m, uint16_t jis) {
    uint8_t buf[34];
    m.bios_font_read(jis, buf);
    std::array<uint16_t, 16> rows{};
    for (int r = 0; r < 16; ++r) rows[size_t(r)] = uint16_t(buf[2 + 2 * r] << 8 | buf[3 + 2 * r]);
    return rows;
}

// The Shift-JIS code of a JIS X 0208 code (the inverse conversion, written out independently).
uint16_t jis_to_sjis(uint16_t jis) {
    const unsigned row = jis >> 8, cell = jis & 0xFF;
    unsigned hi = (row + 1) / 2 + (row <= 0x5E ? 0x70 : 0xB0);
    unsigned lo = row & 1 ? cell + 0x1F + (cell >= 0x60 ? 1 : 0) : cell + 0x7E;
    return uint16_t(hi << 8 | lo);
}

// Pixels of one cell row that the glyph should cover: pattern pixel x or x + 1, and pixel 15 only
// from itself.
std::vector<int> widened(uint16_t row) {
    std::vector<int> px;
    for (int x = 0; x < 16; ++x) {
        const bool self = row & (0x8000 >> x);
        const bool right = x < 15 && (row & (0x8000 >> (x + 1)));
        if (self || right) px.push_back(x);
    }
    return px;
}

// A ROM glyph with a row whose only set pixel is x, looked up through the font service.
struct RowHit {
    uint16_t jis;
    int row;
};
std::optional<RowHit> find_lone_pixel_row(pc98::Machine& m, int x) {
    for (uint16_t r = 0x21; r <= 0x7E; ++r)
        for (uint16_t c = 0x21; c <= 0x7E; ++c) {
            const auto rows = rom_rows(m, uint16_t(r << 8 | c));
            for (int y = 0; y < 16; ++y)
                if (rows[size_t(y)] == (0x8000 >> x)) return RowHit{uint16_t(r << 8 | c), y};
        }
    return std::nullopt;
}

TEST(SjisToJis, ConvertsDoubleByteCodesAndPassesOthersUnchanged) {
    const struct {
        uint16_t sjis, result;
    } cases[] = {
        {0x8140, 0x2121},  // first code of the first lead-byte range
        {0x817E, 0x215F},  // last trail byte below 7Fh
        {0x8180, 0x2160},  // 7Fh is skipped
        {0x819E, 0x217E},  // last code of the odd row
        {0x819F, 0x2221},  // the even row of a lead byte starts at 9Fh
        {0x81FC, 0x227E},
        {0x82A0, 0x2422},  // hiragana a
        {0x889F, 0x3021},  // first kanji
        {0x9FFC, 0x5E7E},  // last code of the first range
        {0xE040, 0x5F21},  // first code of the second range
        {0xEAA4, 0x7426},  // last code of JIS X 0208
        {0xEFFC, 0x7E7E},  // last code of the second range
        // just outside: passed on as they are
        {0x813F, 0x813F}, {0x817F, 0x817F}, {0x81FD, 0x81FD}, {0x8040, 0x8040},
        {0xA040, 0xA040}, {0x9FFD, 0x9FFD}, {0xDFFC, 0xDFFC}, {0xF040, 0xF040},
        {0x0041, 0x0041}, {0x0000, 0x0000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sjis_to_jis(c.sjis), c.result) << std::hex << "code " << c.sjis;
}

TEST(SjisToJis, RoundTripsEveryJisCode) {
    for (uint16_t r = 0x21; r <= 0x7E; ++r)
        for (uint16_t c = 0x21; c <= 0x7E; ++c) {
            const auto jis = uint16_t(r << 8 | c);
            ASSERT_EQ(sjis_to_jis(jis_to_sjis(jis)), jis) << std::hex << jis;
        }
}

TEST_F(GlyphTest, FontServiceFillsTheBufferInRomOrder) {
    boot();
    uint8_t buf[34];
    // A code with a glyph: header 02h 02h, then the pattern; the same code read twice agrees.
    std::memset(buf, 0xAA, sizeof buf);
    m->bios_font_read(0x2422, buf);
    EXPECT_EQ(buf[0], 0x02);
    EXPECT_EQ(buf[1], 0x02);
    int set = 0;
    for (int i = 2; i < 34; ++i) set += __builtin_popcount(buf[i]);
    EXPECT_GT(set, 20) << "hiragana a has strokes";
    // Full-width bar (213Dh): one solid row across both bytes.
    const auto bar = rom_rows(*m, 0x213D);
    int solid = 0;
    for (uint16_t row : bar) solid += row == 0xFFFF;
    EXPECT_EQ(solid, 1);
    // Box corner (2826h): a line down from the top edge to the middle, then along to the right
    // edge. Rows come from the top down, and the right byte of a row follows the left one.
    m->bios_font_read(0x2826, buf);
    EXPECT_NE(buf[2] | buf[3], 0) << "the top row reaches the edge";
    EXPECT_EQ(buf[32] | buf[33], 0) << "the bottom row is empty";
    int along = 0;
    for (int r = 0; r < 16; ++r) {
        along += buf[3 + 2 * r] == 0xFF;
        EXPECT_EQ(buf[2 + 2 * r] & 0xF0, 0) << "nothing at the left edge, row " << r;
    }
    EXPECT_EQ(along, 1);
    // No glyph (an empty position, the NEC row 13, ideographic space) and codes outside the table
    // give the header and a blank pattern, and fill all 34 bytes.
    for (uint16_t code : {0x2121, 0x222F, 0x2D21, 0x7427, 0x7E7E, 0x0041, 0x2020, 0x7F21, 0x217F,
                          0xFFFF, 0x8140}) {
        std::memset(buf, 0xAA, sizeof buf);
        m->bios_font_read(code, buf);
        EXPECT_EQ(buf[0], 0x02) << std::hex << code;
        EXPECT_EQ(buf[1], 0x02) << std::hex << code;
        for (int i = 2; i < 34; ++i) ASSERT_EQ(buf[i], 0) << std::hex << code << " byte " << i;
    }
}

TEST_F(GlyphTest, EveryGlyphFitsThe16x16CellOnTheFontsBaseline) {
    boot();
    // Letters that sit on the baseline end on the same row; a descender goes below it.
    auto last_row = [&](uint16_t jis) {
        const auto rows = rom_rows(*m, jis);
        int last = -1;
        for (int r = 0; r < 16; ++r)
            if (rows[size_t(r)]) last = r;
        return last;
    };
    const int base = last_row(0x2341);  // A
    EXPECT_GE(base, 10);
    EXPECT_EQ(last_row(0x2348), base);  // H
    EXPECT_EQ(last_row(0x2361), base);  // a
    EXPECT_GT(last_row(0x2367), base);  // g
    EXPECT_LT(last_row(0x2367), 16);
    // Kana, kanji and digits are all there.
    int glyphs = 0;
    for (uint16_t r = 0x21; r <= 0x7E; ++r)
        for (uint16_t c = 0x21; c <= 0x7E; ++c) {
            const auto rows = rom_rows(*m, uint16_t(r << 8 | c));
            bool any = false;
            for (uint16_t row : rows) any = any || row;
            glyphs += any;
        }
    EXPECT_GT(glyphs, 6800);
}

TEST_F(GlyphTest, WidensEachStrokeOnePixelLeftWithinTheCell) {
    const struct {
        int lone_pixel;
        std::vector<int> drawn;
    } cases[] = {{0, {0}}, {8, {7, 8}}, {15, {14, 15}}};
    for (const auto& c : cases) {
        boot();
        const auto hit = find_lone_pixel_row(*m, c.lone_pixel);
        ASSERT_TRUE(hit) << "no ROM row with only pixel " << c.lone_pixel;
        const uint16_t sjis = jis_to_sjis(hit->jis);
        draw_glyph(uint8_t(sjis >> 8), uint8_t(sjis), 25610);  // cell at (80, 320)
        std::vector<int> drawn;
        for (int x = 0; x < 16; ++x)
            if (m->pixel(0, 80 + x, 320 + hit->row) == 15) drawn.push_back(x);
        EXPECT_EQ(drawn, c.drawn) << "pixel " << c.lone_pixel << " (JIS " << std::hex << hit->jis
                                  << " row " << std::dec << hit->row << ")";
        // Nothing spills into the cells either side.
        EXPECT_EQ(m->pixel(0, 79, 320 + hit->row), 0);
        EXPECT_EQ(m->pixel(0, 96, 320 + hit->row), 0);
    }
}

TEST_F(GlyphTest, TextColourPaintsStrokesAndLeavesEveryOtherPixel) {
    // Hiragana a, a kanji, a full-width digit, a full-width letter.
    const uint16_t codes[] = {0x82A0, 0x8ABF, 0x8250, 0x8260};
    for (uint8_t colour : {uint8_t(0xFF), uint8_t(0x00)}) {
        for (uint16_t code : codes) {
            boot();
            paint(*m, 0, mixed_colour);
            TextColour = colour;
            const int x0 = 200, y0 = 104;  // offset 104 * 80 + 25
            draw_glyph(uint8_t(code >> 8), uint8_t(code), uint16_t(y0 * 80 + x0 / 8));
            const auto rows = rom_rows(*m, sjis_to_jis(code));
            int strokes = 0;
            for (int y = y0 - 1; y <= y0 + 16; ++y)
                for (int x = x0 - 8; x < x0 + 24; ++x) {
                    const int cx = x - x0, cy = y - y0;
                    bool stroke = false;
                    if (cx >= 0 && cx < 16 && cy >= 0 && cy < 16)
                        for (int px : widened(rows[size_t(cy)])) stroke = stroke || px == cx;
                    strokes += stroke;
                    const int want = stroke ? (colour ? 15 : 0) : mixed_colour(x, y);
                    ASSERT_EQ(m->pixel(0, x, y), want)
                        << std::hex << "code " << code << " colour " << int(colour) << std::dec
                        << " at " << cx << "," << cy;
                }
            EXPECT_GT(strokes, 20);
            EXPECT_EQ(m->grcg_mode(), grcg_off);
            EXPECT_TRUE(m->interrupts_enabled());
        }
    }
}

TEST_F(GlyphTest, DrawsOnTheAccessPage) {
    boot();
    select_access_page(page1);
    draw_glyph(0x82, 0xA0, 25610);
    select_access_page(page0);
    int on1 = 0, on0 = 0;
    for (int y = 320; y < 336; ++y)
        for (int x = 80; x < 96; ++x) on1 += m->pixel(1, x, y) == 15, on0 += m->pixel(0, x, y) != 0;
    EXPECT_GT(on1, 20);
    EXPECT_EQ(on0, 0);
}

TEST_F(GlyphTest, DrawStringStopsAtAZeroLeadByte) {
    const uint8_t hiragana[] = {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0x82, 0xA6, 0x82, 0xA8};
    const struct {
        std::vector<uint8_t> text;
        int chars;  // how many cells are drawn
    } cases[] = {
        {{0x00}, 0},
        {{0x82, 0xA0, 0x00}, 1},
        {{hiragana, hiragana + 10}, 5},
        // Only lead-byte positions are tested: a 0 trail byte does not end the string.
        {{0x82, 0x00, 0x82, 0xA2, 0x00}, 2},
        {{0x82, 0xA0, 0x00, 0x82, 0xA2, 0x00}, 1},
    };
    const uint16_t o = 25610;
    for (const auto& c : cases) {
        std::vector<uint8_t> text = c.text;
        if (text.back() != 0) text.push_back(0);
        boot();
        paint(*m, 0, mixed_colour);
        paint(*m, 1, mixed_colour);
        draw_string(text.data(), o);
        // The same characters drawn one by one on page 1 give the same screen.
        select_access_page(page1);
        for (int k = 0; k < c.chars; ++k) draw_glyph(text[size_t(2 * k)], text[size_t(2 * k + 1)], uint16_t(o + 2 * k));
        select_access_page(page0);
        for (int p = 0; p < 4; ++p)
            ASSERT_EQ(std::memcmp(m->plane(0, p), m->plane(1, p), pc98::kPlaneBytes), 0)
                << c.chars << " characters, plane " << p;
        // Only bytes o to o + 2n - 1 of the 16 rows changed.
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 640; ++x) {
                const int byte = y * 80 + x / 8 - o;
                const bool inside = byte >= 0 && byte % 80 < 2 * c.chars && byte / 80 < 16;
                if (!inside) {
                    ASSERT_EQ(m->pixel(0, x, y), mixed_colour(x, y)) << x << "," << y;
                }
            }
    }
}

TEST_F(GlyphTest, InvertBoxTurnsEachColourIntoItsComplementAndBack) {
    const struct {
        uint16_t offset, words, rows;
        int x, y, w, h;  // the rectangle in pixels
    } cases[] = {
        {17335, 12, 16, 440, 216, 192, 16},  // a choice bar
        {18592, 8, 16, 256, 232, 128, 16},   // a menu bar
        {0, 1, 1, 0, 0, 16, 1},             // the top left corner
        {31920, 40, 1, 0, 399, 640, 1},      // the whole bottom row
    };
    for (const auto& c : cases) {
        boot();
        mouse_reset();
        mouse_show();
        ASSERT_TRUE(m->mouse().pointer_visible());
        const int counter = m->mouse().show_counter();
        paint(*m, 0, mixed_colour);
        text_test::put_pixel(*m, 0, c.x, c.y, 5);
        invert_box(c.offset, c.words, c.rows);
        EXPECT_EQ(m->pixel(0, c.x, c.y), 10);
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 640; ++x) {
                const bool inside = x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h;
                const int before = x == c.x && y == c.y ? 5 : mixed_colour(x, y);
                ASSERT_EQ(m->pixel(0, x, y), inside ? 15 - before : before) << x << "," << y;
            }
        invert_box(c.offset, c.words, c.rows);
        EXPECT_EQ(m->pixel(0, c.x, c.y), 5);
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 640; ++x)
                if (x != c.x || y != c.y) {
                    ASSERT_EQ(m->pixel(0, x, y), mixed_colour(x, y)) << x << "," << y;
                }
        EXPECT_EQ(m->mouse().show_counter(), counter);
    }
}

}  // namespace
