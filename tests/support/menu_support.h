// Shared set-up for the menu tests: a machine brought up as far as the menus need, pictures painted
// straight into VRAM, and checks of the pointer and the shaded lattice.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pc98/machine.h"

namespace menu_test {

// A machine with or without a mouse; without the music driver unless asked for.
inline pc98::MachineConfig config(bool mouse = true, bool music = false) {
    pc98::MachineConfig c;
    c.mouse = mouse;
    c.music = music;
    return c;
}

// Analog 16-colour mode, graphics on, CAPS probed, the keyboard hook in, the mouse reset and the
// arrow shown: the state in which the player opens its menus.
void start_machine();

// A picture with no pixel of colour 0 or 15, so that darkened pixels, text and highlights can be
// told from it.
int picture_colour(int x, int y);
// Paints picture_colour (or another picture) into both pages (page 1 is the clean copy the boxes
// are rebuilt from).
using ColourFn = int (*)(int x, int y);
void paint_picture(pc98::Machine& m, ColourFn colour = picture_colour);
// A landscape to look at in screenshots: sky, sun, hills, a house; with its palette.
int scene_colour(int x, int y);
pc98::Palette scene_palette();

// Whether a pixel of a rectangle that starts on an even row keeps the picture in the shade lattice.
inline bool lattice_keeps(int x, int y) { return (y % 2 == 0) ? x % 4 == 2 : x % 4 == 0; }

// The colour indices of one page, taken at a moment of the test.
struct Snapshot {
    std::vector<uint8_t> px;
    int at(int x, int y) const { return px[size_t(y) * 640 + x]; }
};
Snapshot snapshot(const pc98::Machine& m, int page = 0);

struct Rect {
    int x0, y0, x1, y1;  // inclusive
};

// How the pixels of a rectangle inside a dark shaded box look against the painted picture: as the
// shade lattice leaves them (the picture where the lattice keeps it, colour 0 elsewhere), as text
// in text_colour, or neither. With inverted, each pixel is first inverted back (a highlight bar).
struct Tally {
    int shade = 0, text = 0, other = 0;
};
Tally tally(const Snapshot& s, Rect r, uint8_t text_colour, bool inverted = false);
// Pixels of a rectangle that differ from the painted picture.
int changed_from_picture(const Snapshot& s, Rect r);
// Pixels of a rectangle that differ between two snapshots.
int differing(const Snapshot& a, const Snapshot& b, Rect r);

// What the pointer overlay does to a screen of colour 5, as rows of '#' (colour 0), 'O' (colour
// 15) and '.' (unchanged), read around the driver's position (hot spot at (1, 1)).
std::vector<std::string> pointer_picture(pc98::Machine& m);
extern const std::vector<std::string> arrow_picture;
// True when the pointer overlay changes nothing on the screen (the blank shape, or hidden).
bool pointer_invisible(pc98::Machine& m);
// Expects the pointer as the title and choice menus leave it for a story: free on the whole
// screen, at (320, 399), shown but in the blank shape.
void expect_pointer_free_for_story(pc98::Machine& m);

// Full-width digits "１２３…" as Shift-JIS bytes, n characters.
std::vector<uint8_t> fullwidth_digits(int n);

// Files the title menu loads, made in code: a 640 x 400 picture in the MI3 format (an indexed
// PNG) painted with picture_colour and a palette of visible levels, and a short Standard MIDI File.
void write_title_picture(const std::string& path);
void write_picture(const std::string& path, ColourFn colour, const pc98::Palette& palette);
void write_title_music(const std::string& path);
// The palette write_title_picture gives the picture.
pc98::Palette visible_palette();

}  // namespace menu_test
