#include "graphics/display.h"

#include "hw.h"
#include "input/keyboard.h"
#include "input/mouse.h"

void grcg_set_mode(uint8_t mode) {
    disable();
    outp(0x7C, mode);
    enable();
}

void grcg_set_tiles(uint8_t tile) {
    for (int i = 0; i < 4; ++i) outp(0x7E, tile);
}

void select_access_page(VramPage p) { outp(0xA6, p); }
void select_display_page(VramPage p) { outp(0xA4, p); }

namespace {
// The I/O recovery delay before each status read (two short jumps on the original).
inline void io_delay() {}
constexpr uint8_t gdc_vsync = 0x20;
}  // namespace

void wait_vsync() {
    // Leave a retrace already under way, then catch the leading edge of the next one with
    // interrupts held off only around each status read.
    do io_delay();
    while (inp(0xA0) & gdc_vsync);
    uint16_t flags = save_cpu_flags();
    for (;;) {
        disable();
        io_delay();
        if (inp(0xA0) & gdc_vsync) break;
        restore_cpu_flags(flags);
        flags = save_cpu_flags();
    }
    // Return with interrupts still disabled: the caller's screen change follows.
}

void wait_frames(int16_t n) {
    for (int16_t i = 0; i < n; ++i) {
        wait_vsync();
        enable();
    }
}

void clear_graphics() {
    grcg_set_mode(grcg_tdw);
    grcg_set_tiles(0x00);
    for (uint16_t off = 0; off < 32000; off += 2) pokew(plane_blue, off, 0);
    grcg_set_mode(grcg_off);
}

void peek_back_page() {
    if (auto* tap = story_tap()) tap->aside(true);
    wait_vsync();
    select_display_page(page1);
    enable();
    // Let go of the press that called up the page.
    while (MouseState.right_button == 1 || (KeyState & key_esc)) mouse_poll();
    while (!(MouseState.right_button != 0 || MouseState.left_button != 0 || (KeyState & key_any)))
        mouse_poll();
    wait_vsync();
    select_display_page(page0);
    enable();
    while (MouseState.left_button == 1 || MouseState.right_button == 1 || (KeyState & key_any))
        mouse_poll();
    if (auto* tap = story_tap()) tap->aside(false);
}
