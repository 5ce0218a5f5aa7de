#include "text/game_menu.h"

#include "graphics/display.h"
#include "hw.h"
#include "input/keyboard.h"
#include "input/mouse.h"
#include "text/glyph.h"
#include "text/message_window.h"

namespace {

// Two items of eight full-width characters, Shift-JIS, NUL-terminated.
constexpr uint8_t game_menu_items[2][17] = {
    // "　ゲーム　継続　"
    {0x81, 0x40, 0x83, 0x51, 0x81, 0x5B, 0x83, 0x80, 0x81, 0x40, 0x8C, 0x70, 0x91, 0xB1, 0x81, 0x40, 0},
    // "　ゲーム　終了　"
    {0x81, 0x40, 0x83, 0x51, 0x81, 0x5B, 0x83, 0x80, 0x81, 0x40, 0x8F, 0x49, 0x97, 0xB9, 0x81, 0x40, 0},
};

// The box: x 256-383, y 232-279, between the picture's middle and the message window.
constexpr uint16_t box_offset = 18592;  // y 232, byte 32
constexpr uint16_t box_top = 232;
constexpr uint16_t box_rows = 48;
constexpr uint16_t box_byte = 32;
constexpr uint16_t box_words = 8;
constexpr uint16_t item_offset = 19232;  // y 240, byte 32
constexpr uint16_t item_step = glyph_line_bytes;
constexpr uint16_t bar_rows = 16;
constexpr int16_t item_y0 = 240;

// What the pointer was doing when the menu opened, put back when it closes.
struct SavedPointer {
    int16_t x_min, y_min, x_max, y_max;
    int16_t x, y;
};

void wait_released() {
    while (MouseState.left_button == 1 || MouseState.right_button == 1 || (KeyState & key_any))
        mouse_poll();
}

void invert_bar(int16_t item) {
    invert_box(uint16_t(item_offset + item_step * item), box_words, bar_rows);
}

}  // namespace

int16_t run_game_menu() {
    int16_t current = 0;
    int16_t previous = -1;  // none highlighted yet
    const SavedPointer saved{MouseState.x_min, MouseState.y_min, MouseState.x_max,
                             MouseState.y_max, MouseState.pointer_x, MouseState.pointer_y};
    mouse_hide();
    if (auto* tap = story_tap()) tap->aside(true);

    // Shade the box in VRAM through the GRCG, in the dark style whatever ShadeMode says: tile 0
    // in read-modify-write mode turns every written 1 bit to colour 0.
    grcg_set_mode(grcg_rmw);
    grcg_set_tiles(0x00);
    wait_vsync();  // interrupts stay disabled from the leading edge of the retrace
    for (uint16_t r = 0; r < box_rows; r += 2)
        for (uint16_t w = 0; w < box_words; ++w)
            pokew(plane_blue, uint16_t((box_top + r) * 80 + box_byte + 2 * w), 0xDDDD);
    for (uint16_t r = 1; r < box_rows; r += 2)
        for (uint16_t w = 0; w < box_words; ++w)
            pokew(plane_blue, uint16_t((box_top + r) * 80 + box_byte + 2 * w), 0x7777);
    enable();
    grcg_set_mode(grcg_off);

    // QUIRK: the items are drawn in TextColour, so in the light style (TextColour 00h) they are
    // colour 0 on this box, which is dark in every style.
    draw_string(game_menu_items[0], item_offset);
    draw_string(game_menu_items[1], item_offset + item_step);
    mouse_set_arrow();
    mouse_show();
    mouse_set_limits(256, item_y0, 384, 271);
    mouse_move_to(320, 248);

    tell_menu(pc98::StoryTap::Menu::game, game_menu_items, 2);
    wait_released();
    while (MouseState.left_button == 0 && !(KeyState & key_select)) {
        current = int16_t((MouseState.pointer_y - item_y0) / 16);
        if (current != previous) {
            if (previous != -1) invert_bar(previous);
            invert_bar(current);
            previous = current;
        }
        mouse_poll();
    }
    wait_released();

    copy_back_rect(box_offset, box_words, box_rows, false);
    mouse_set_limits(saved.x_min, saved.y_min, saved.x_max, saved.y_max);
    mouse_move_to(saved.x, saved.y);
    if (auto* tap = story_tap()) tap->aside(false);
    return current;
}
