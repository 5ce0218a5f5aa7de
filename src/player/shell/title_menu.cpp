#include "shell/title_menu.h"

#include <cstring>

#include "graphics/display.h"
#include "graphics/palette.h"
#include "graphics/picture.h"
#include "hw.h"
#include "input/keyboard.h"
#include "input/mouse.h"
#include "shell/saved_state.h"
#include "sound/bgm.h"
#include "text/glyph.h"
#include "text/message_window.h"

namespace {

// Six entries of eight full-width characters, Shift-JIS, NUL-terminated.
constexpr uint8_t title_entries[6][17] = {
    // "　シナリオ　１　"
    {0x81, 0x40, 0x83, 0x56, 0x83, 0x69, 0x83, 0x8A, 0x83, 0x49, 0x81, 0x40, 0x82, 0x50, 0x81, 0x40, 0},
    // "　シナリオ　２　"
    {0x81, 0x40, 0x83, 0x56, 0x83, 0x69, 0x83, 0x8A, 0x83, 0x49, 0x81, 0x40, 0x82, 0x51, 0x81, 0x40, 0},
    // "　シナリオ　３　"
    {0x81, 0x40, 0x83, 0x56, 0x83, 0x69, 0x83, 0x8A, 0x83, 0x49, 0x81, 0x40, 0x82, 0x52, 0x81, 0x40, 0},
    // "　　お知らせ　　"
    {0x81, 0x40, 0x81, 0x40, 0x82, 0xA8, 0x92, 0x6D, 0x82, 0xE7, 0x82, 0xB9, 0x81, 0x40, 0x81, 0x40, 0},
    // "　ＣＧギャラリー"
    {0x81, 0x40, 0x82, 0x62, 0x82, 0x66, 0x83, 0x4D, 0x83, 0x83, 0x83, 0x89, 0x83, 0x8A, 0x81, 0x5B, 0},
    // "　ゲーム　終了　"
    {0x81, 0x40, 0x83, 0x51, 0x81, 0x5B, 0x83, 0x80, 0x81, 0x40, 0x8F, 0x49, 0x97, 0xB9, 0x81, 0x40, 0},
};

// Panel x 248-391, y 280-391; entry i at x 256, y 288 + 16i.
constexpr uint16_t panel_top = 280;
constexpr uint16_t panel_rows = 112;
constexpr uint16_t panel_byte = 31;
constexpr uint16_t panel_words = 9;
constexpr uint16_t entry_offset = 0x5A20;  // y 288, byte 32
constexpr uint16_t entry_step = 0x500;     // 16 rows
constexpr uint16_t entry_words = 8;
constexpr uint16_t entry_rows = 16;
constexpr int16_t entry_y0 = 288;

void wait_released() {
    while (MouseState.left_button != 0 || MouseState.right_button != 0 || (KeyState & key_any))
        mouse_poll();
}

void highlight(int16_t entry) {
    invert_box(uint16_t(entry_offset + entry * entry_step), entry_words, entry_rows);
}

}  // namespace

int16_t run_title_menu() {
    if (auto* tap = story_tap()) tap->waiting(pc98::StoryTap::Wait::title_menu);
    uint8_t entries[6][17];
    std::memcpy(entries, title_entries, sizeof entries);
    int16_t current = 0;
    int16_t highlighted = -1;  // nothing highlighted yet

    // A state loaded at this menu has its screen already.
    if (!resume_wait(WaitPlace::title_menu, &current, &highlighted)) {
        ShadeMode = 0;
        TextColour = 0xFF;
        play_bgm(1);
        set_palette_level(100);
        mouse_set_arrow();
        mouse_hide();
        show_picture(0);

        // Darken the panel: tile 0 in read-modify-write mode turns every written 1 bit to
        // colour 0, leaving one pixel in four of the picture in a lattice staggered by two
        // pixels per row.
        grcg_set_mode(grcg_rmw);
        grcg_set_tiles(0x00);
        for (uint16_t r = 0; r < panel_rows; ++r) {
            uint16_t y = uint16_t(panel_top + r);
            uint16_t pattern = (y & 1) ? 0x7777 : 0xDDDD;
            for (uint16_t w = 0; w < panel_words; ++w)
                pokew(plane_blue, uint16_t(y * 80 + panel_byte + 2 * w), pattern);
        }
        grcg_set_mode(grcg_off);

        for (int i = 0; i < 6; ++i) draw_string(entries[i], uint16_t(entry_offset + i * entry_step));
        apply_palette();
        mouse_show();
        mouse_set_arrow();
        mouse_set_limits(256, 288, 384, 383);
        mouse_move_to(320, 296);

        wait_released();
    }
    tell_menu(pc98::StoryTap::Menu::title, entries, 6);
    while (MouseState.left_button == 0 && !(KeyState & key_select)) {
        // Signed, truncating toward zero; the limits keep it within 0 to 5.
        current = int16_t((MouseState.pointer_y - entry_y0) / 16);
        if (current != highlighted) {
            if (highlighted != -1) highlight(highlighted);
            highlight(current);
            highlighted = current;
        }
        savable_poll(WaitPlace::title_menu, &current, &highlighted);
    }
    wait_released();

    mouse_set_blank_shape();
    mouse_set_limits(0, 0, 639, 399);
    mouse_move_to(320, 399);
    play_bgm(0);
    return int16_t(current + 1);
}
