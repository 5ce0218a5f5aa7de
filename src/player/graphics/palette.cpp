// Screen clears and palette effects. Every palette change goes through the graphics driver.
#include "graphics/palette.h"

#include "graphics/display.h"
#include "graphics/picture.h"
#include "hw.h"
#include "input/mouse.h"
#include "pc98/graphics_driver.h"
#include "text/message_window.h"

void clear_screen(uint8_t mode) {
    // Only page 0 is cleared: page 1 keeps the last picture for the window to be rebuilt from.
    if (mode == 1) {
        mouse_hide();
        clear_graphics();
        mouse_show();
        WindowShown = 0;
    } else if (mode == 2) {
        mouse_hide();
        blank_palette();
        clear_graphics();
        apply_palette();
        mouse_show();
        WindowShown = 0;
    }
}

void blank_palette() { machine().graphics_driver().blank(); }

void apply_palette() { machine().graphics_driver().apply(); }

void set_palette_level(uint8_t level) { machine().graphics_driver().set_level(0x05, level); }

void darken_palette(uint8_t n) {
    // Always from the last picture's own colours, so calls do not add up. Colour 15 (the last
    // three bytes) is left as the draw set it: the light text colour stays readable.
    uint8_t levels[45];
    for (int i = 0; i < 45; ++i) levels[i] = PaletteCopy[i] > n ? uint8_t(PaletteCopy[i] - n) : 0;
    for (uint16_t i = 0; i < 45; ++i) poke(PaletteArea.seg, uint16_t(PaletteArea.off + i), levels[i]);
    apply_palette();
}
