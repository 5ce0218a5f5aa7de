// Kanji glyphs from the font ROM, drawn into all four planes at once through the GRCG, and the
// inverted bar that marks a highlighted menu item.
#include "text/glyph.h"

#include "graphics/display.h"
#include "hw.h"
#include "input/mouse.h"

uint16_t sjis_to_jis(uint16_t code) {
    unsigned hi = code >> 8, lo = code & 0xFF;
    const bool lead = (hi >= 0x81 && hi <= 0x9F) || (hi >= 0xE0 && hi <= 0xEF);
    const bool trail = (lo >= 0x40 && lo <= 0x7E) || (lo >= 0x80 && lo <= 0xFC);
    if (!lead || !trail) return code;
    // Each lead byte covers two JIS rows: trail bytes 40h-9Eh (less 7Fh, which is unused) the odd
    // row, 9Fh-FCh the even row after it.
    unsigned row = ((hi <= 0x9F ? hi - 0x71 : hi - 0xB1) << 1) + 1;
    if (lo > 0x7F) --lo;
    if (lo >= 0x9E) {
        lo -= 0x7D;
        ++row;
    } else {
        lo -= 0x1F;
    }
    return uint16_t(row << 8 | lo);
}

void draw_glyph(uint8_t hi, uint8_t lo, uint16_t offset) {
    uint8_t pattern[34];
    machine().bios_font_read(sjis_to_jis(uint16_t(hi << 8 | lo)), pattern);

    grcg_set_mode(grcg_rmw);
    grcg_set_tiles(TextColour);
    for (int r = 0; r < 16; ++r) {
        // The row as it lies in the buffer: left byte low, right byte high. Rotating left by one
        // moves each pixel one place to the left (and pixel 8 into pixel 7); FEFFh drops the bit
        // that pixel 0 would carry round into pixel 15.
        const uint16_t w = uint16_t(pattern[2 + 2 * r] | pattern[3 + 2 * r] << 8);
        const uint16_t rotated = uint16_t(w << 1 | w >> 15);
        pokew(plane_blue, uint16_t(offset + 80 * r), uint16_t(w | (rotated & 0xFEFF)));
    }
    grcg_set_mode(grcg_off);
}

void draw_string(const uint8_t* text, uint16_t offset) {
    for (uint16_t k = 0; text[2 * k] != 0; ++k)
        draw_glyph(text[2 * k], text[2 * k + 1], uint16_t(offset + 2 * k));
}

void invert_box(uint16_t offset, uint16_t width_words, uint16_t rows) {
    mouse_hide();
    for (uint16_t seg : plane_segments) {
        for (uint16_t y = 0; y < rows; ++y) {
            const uint16_t row = uint16_t(offset + 80 * y);
            for (uint16_t i = 0; i < width_words; ++i) {
                const uint16_t at = uint16_t(row + 2 * i);
                pokew(seg, at, uint16_t(peekw(seg, at) ^ 0xFFFF));
            }
        }
    }
    mouse_show();
}
