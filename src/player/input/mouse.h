// The mouse layer over the mouse driver (interrupt 33h), with the player's two pointer shapes.
#pragma once

#include <cstdint>

struct MouseStateRecord {
    int16_t pointer_x = 0;
    int16_t pointer_y = 0;
    uint8_t left_button = 0;
    uint8_t right_button = 0;
    uint8_t present = 0;
    int16_t x_min = 0;
    int16_t y_min = 0;
    int16_t x_max = 639;
    int16_t y_max = 399;
};
extern volatile MouseStateRecord MouseState;

// 16 words of screen mask then 16 of cursor mask, low byte first, bit 15 the leftmost pixel.
extern const uint8_t ArrowShape[64];
extern const uint8_t BlankShape[64];

void mouse_reset();
void mouse_show();
void mouse_hide();
void mouse_set_arrow();
void mouse_set_blank_shape();
void mouse_move_to(int16_t x, int16_t y);
void mouse_set_limits(int16_t x_min, int16_t y_min, int16_t x_max, int16_t y_max);
void mouse_poll();
// The second half of a poll: the driver's buttons and position into MouseState.
void mouse_read();

// Puts MouseState back to its program-start values (for tests).
void reset_mouse_state();
