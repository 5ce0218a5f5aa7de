/*
 * Wraps the mouse driver and mirrors its position, buttons and limits in MouseState, which the
 * keyboard hook and the waiting loops read. mouse_reset finds out whether a mouse is present, so
 * it comes before the other calls. Without a mouse the driver is left alone, but moves and limits
 * are still recorded, which lets the arrow keys steer the pointer.
 */
#include "input/mouse.h"

#include <cstring>

#include "hw.h"
#include "pc98/mouse_driver.h"

volatile MouseStateRecord MouseState;

namespace {
constexpr uint8_t lo(uint16_t w) { return uint8_t(w); }
constexpr uint8_t hi(uint16_t w) { return uint8_t(w >> 8); }
// Splits a word into table bytes: W(0x3FFF) gives 0xFF, 0x3F.
#define W(x) lo(x), hi(x)
}  // namespace

// The screen mask is ANDed with the picture and the cursor mask XORed over it. In row 1, 0x1FFF
// clears the three leftmost pixels and 0x4000 sets the middle one, giving a tip with an outline.
const uint8_t ArrowShape[64] = {
    // screen mask
    W(0x3FFF), W(0x1FFF), W(0x0FFF), W(0x07FF), W(0x03FF), W(0x01FF), W(0x00FF), W(0x007F),
    W(0x003F), W(0x001F), W(0x01FF), W(0x10FF), W(0x30FF), W(0xF87F), W(0xF87F), W(0xFCFF),
    // cursor mask
    W(0x0000), W(0x4000), W(0x6000), W(0x7000), W(0x7800), W(0x7C00), W(0x7E00), W(0x7F00),
    W(0x7F80), W(0x7C00), W(0x6C00), W(0x4600), W(0x0600), W(0x0300), W(0x0300), W(0x0000)};

// Ones keep every screen pixel and zeros flip none, so the pointer vanishes without a mouse_hide
// call.
const uint8_t BlankShape[64] = {
    W(0xFFFF), W(0xFFFF), W(0xFFFF), W(0xFFFF), W(0xFFFF), W(0xFFFF), W(0xFFFF), W(0xFFFF),
    W(0xFFFF), W(0xFFFF), W(0xFFFF), W(0xFFFF), W(0xFFFF), W(0xFFFF), W(0xFFFF), W(0xFFFF),
    W(0x0000), W(0x0000), W(0x0000), W(0x0000), W(0x0000), W(0x0000), W(0x0000), W(0x0000),
    W(0x0000), W(0x0000), W(0x0000), W(0x0000), W(0x0000), W(0x0000), W(0x0000), W(0x0000)};
#undef W

void mouse_reset() {
    // The reset call is always made: it is the test for the mouse.
    uint16_t ax = machine().mouse().reset();
    MouseState.left_button = 0;
    MouseState.right_button = 0;
    MouseState.pointer_x = 0;
    MouseState.pointer_y = 0;
    // Later driver calls depend on this flag; the limits in MouseState are not touched here.
    MouseState.present = ax != 0 ? 1 : 0;
}

void mouse_show() {
    if (MouseState.present) machine().mouse().show();
}

// Hide and show calls nest: show_picture hides the pointer, then copy_to_back_page hides and shows
// it again. Keep them paired.
void mouse_hide() {
    if (MouseState.present) machine().mouse().hide();
}

void mouse_set_arrow() {
    if (!MouseState.present) return;
    uint8_t copy[64];
    std::memcpy(copy, ArrowShape, sizeof copy);
    // The hot spot (1, 1) is the arrow's tip, the single set pixel in row 1 of the cursor mask.
    machine().mouse().set_graphics_pointer(1, 1, copy);
}

void mouse_set_blank_shape() {
    if (!MouseState.present) return;
    uint8_t copy[64];
    std::memcpy(copy, BlankShape, sizeof copy);
    machine().mouse().set_graphics_pointer(1, 1, copy);
}

void mouse_move_to(int16_t x, int16_t y) {
    if (MouseState.present) machine().mouse().set_position(x, y);
    // Stored as given, with no clamping here; keyboard_hook limits y before it calls.
    MouseState.pointer_x = x;
    MouseState.pointer_y = y;
}

void mouse_set_limits(int16_t x_min, int16_t y_min, int16_t x_max, int16_t y_max) {
    if (MouseState.present) {
        machine().mouse().set_x_range(x_min, x_max);
        machine().mouse().set_y_range(y_min, y_max);
    }
    // Kept even without a mouse, because keyboard_hook clamps its steps to y_min and y_max.
    MouseState.x_min = x_min;
    MouseState.y_min = y_min;
    MouseState.x_max = x_max;
    MouseState.y_max = y_max;
}

void mouse_poll() {
    // Every poll is the machine's chance to deliver interrupts and to see the program idle,
    // with or without a mouse.
    machine().input_poll_point();
    mouse_read();
}

void mouse_read() {
    // Without a mouse the position last set by mouse_move_to stays in force.
    if (!MouseState.present) return;
    pc98::MouseDriver::Status s = machine().mouse().read();
    MouseState.pointer_x = int16_t(s.x);
    MouseState.pointer_y = int16_t(s.y);
    // Reduced to exactly 0 or 1, since peek_back_page compares the buttons with 1.
    MouseState.left_button = (s.buttons & 1) ? 1 : 0;
    MouseState.right_button = (s.buttons & 2) ? 1 : 0;
}

// Unlike mouse_reset this makes no driver call, so it needs no attached machine, and it also
// restores the limits.
void reset_mouse_state() {
    MouseState.pointer_x = 0;
    MouseState.pointer_y = 0;
    MouseState.left_button = 0;
    MouseState.right_button = 0;
    MouseState.present = 0;
    MouseState.x_min = 0;
    MouseState.y_min = 0;
    MouseState.x_max = 639;
    MouseState.y_max = 399;
}

QUEN_STATE(reset_mouse_state, MouseState.pointer_x, MouseState.pointer_y, MouseState.left_button,
           MouseState.right_button, MouseState.present, MouseState.x_min, MouseState.y_min, MouseState.x_max,
           MouseState.y_max);
