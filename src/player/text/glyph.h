// Kanji glyphs drawn into the graphics planes, and the highlight.
#pragma once

#include <cstdint>

// One line of 16-dot glyphs in a plane: 16 rows of 80 bytes.
inline constexpr uint16_t glyph_line_bytes = 1280;

extern uint8_t TextColour;  // FFh: colour 15, 00h: colour 0; set together with ShadeMode

void draw_glyph(uint8_t hi, uint8_t lo, uint16_t offset);
void draw_string(const uint8_t* text, uint16_t offset);
void invert_box(uint16_t offset, uint16_t width_words, uint16_t rows);
// The standard Shift-JIS to JIS X 0208 conversion; other codes come back unchanged.
uint16_t sjis_to_jis(uint16_t code);
