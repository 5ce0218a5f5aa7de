// Drawing for the player's own screens (slots, help, preferences) over the machine's frame: text
// in the font ROM's 16-dot glyphs, boxes, shading, thumbnails and a pointer of their own. All of
// it goes into a copy of the frame the host shows, never into the machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pc98/types.h"

namespace host::ui {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
};
inline constexpr Rgb kWhite{255, 255, 255};
inline constexpr Rgb kGrey{150, 150, 150};
inline constexpr Rgb kBlack{0, 0, 0};
inline constexpr Rgb kGold{255, 220, 0};
inline constexpr Rgb kPanel{16, 16, 40};

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
    bool operator==(const Rect&) const = default;
};

inline constexpr int kGlyph = 16;  // a character cell: 16 x 16 dots

// Text for the player's font from UTF-8: ASCII in its full-width forms, all in Shift-JIS.
std::string sjis_of(const std::string& utf8);
// Characters (cells) of a text.
int cells(const std::string& utf8);

// One line of UTF-8 text in the emboldened 16-dot glyphs, its top-left corner at (x, y).
void text(pc98::RgbFrame& f, const std::string& utf8, int x, int y, Rgb ink);
// The same, centred in the rectangle.
void text_centred(pc98::RgbFrame& f, const std::string& utf8, Rect r, Rgb ink);
// A text broken into lines of at most width_cells characters (after a full-width space or any
// character, as Japanese breaks), all of it: nothing is cut.
std::vector<std::string> wrap(const std::string& utf8, int width_cells);

// Every pixel of the rectangle kept at keep/8 of its brightness.
void shade(pc98::RgbFrame& f, Rect r, int keep);
void fill(pc98::RgbFrame& f, Rect r, Rgb c);
void frame(pc98::RgbFrame& f, Rect r, Rgb c);
// A button: its label centred in a frame, inverted when it is the one chosen.
void button(pc98::RgbFrame& f, Rect r, const std::string& utf8, bool chosen, bool enabled = true);
// An RGB picture of w x h scaled (by area) into the rectangle.
void picture(pc98::RgbFrame& f, Rect r, const std::vector<uint8_t>& rgb, int w, int h);
// The screens' own arrow, its tip at (x, y): the machine's pointer is left alone while they are open.
void pointer(pc98::RgbFrame& f, int x, int y);

}  // namespace host::ui
