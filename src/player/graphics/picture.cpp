// Picture display: the driver loads and draws a picture into page 0 behind a black screen, the
// picture reaches page 1 (the clean back store) and its colours are kept for the palette effects.
// A full-screen picture is copied to page 1 whole. A smaller one is drawn into page 1 a second
// time instead: page 0 around it may hold text, a window or a menu, which the back store must
// never take in, so page 1 keeps the last full picture with the smaller one over it.
#include "graphics/picture.h"

#include <cstdio>

#include "graphics/display.h"
#include "graphics/palette.h"
#include "hw.h"
#include "input/mouse.h"
#include "pc98/graphics_driver.h"
#include "shell/fatal.h"
#include "text/message_window.h"

uint16_t PictureBuffer = 0;
pc98::FarPtr PaletteArea;
uint8_t PaletteCopy[48];

namespace {
void reset_picture_state() {
    PictureBuffer = 0;
    PaletteArea = pc98::FarPtr{};
    for (uint8_t& b : PaletteCopy) b = 0;
}

constexpr uint16_t band_rows = 80;
constexpr uint16_t band_bytes = band_rows * 80;  // 6,400 bytes of one plane
constexpr uint16_t page_bytes = 32000;
}  // namespace
QUEN_STATE(reset_picture_state, PictureBuffer, PaletteArea.seg, PaletteArea.off, PaletteCopy);

void show_picture(uint8_t n) {
    char name[12];
    std::snprintf(name, sizeof name, "PIC%03d.MI3", n);
    mouse_hide();
    pc98::GraphicsDriver& drv = machine().graphics_driver();
    if (!drv.load_picture(name, PictureBuffer)) fatal_error(n, "CG file draw error.");
    drv.end_of_load();
    blank_palette();
    pc98::PictureArea area;
    if (!drv.draw(PictureBuffer, &area)) fatal_error(n, "CG file draw error.");
    if (area.whole_screen()) {
        copy_to_back_page();
    } else {
        select_access_page(page1);
        bool drawn = drv.draw(PictureBuffer);
        select_access_page(page0);
        if (!drawn) fatal_error(n, "CG file draw error.");
    }
    save_palette();
    apply_palette();
    mouse_show();
    // The message window went with the old picture.
    WindowShown = 0;
}

void copy_to_back_page() {
    // The processor reaches one page at a time, so the copy goes through a band buffer: five
    // bands of 80 rows, each read from page 0 and written to page 1. Page 1 is not on display,
    // so there is no retrace wait and interrupts stay enabled.
    uint16_t band[4][band_bytes / 2];
    mouse_hide();
    for (uint16_t at = 0; at < page_bytes; at += band_bytes) {
        for (int p = 0; p < 4; ++p)
            for (uint16_t w = 0; w < band_bytes / 2; ++w)
                band[p][w] = peekw(plane_segments[p], uint16_t(at + 2 * w));
        select_access_page(page1);
        for (int p = 0; p < 4; ++p)
            for (uint16_t w = 0; w < band_bytes / 2; ++w)
                pokew(plane_segments[p], uint16_t(at + 2 * w), band[p][w]);
        select_access_page(page0);
    }
    mouse_show();
}

void save_palette() {
    for (uint16_t i = 0; i < 48; ++i)
        PaletteCopy[i] = peek(PaletteArea.seg, uint16_t(PaletteArea.off + i));
}
