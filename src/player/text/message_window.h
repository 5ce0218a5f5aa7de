// The shaded message window, rebuilt from the back page.
#pragma once

#include <cstdint>

extern uint8_t ShadeMode;    // 0: dark style, otherwise light
extern uint8_t WindowShown;  // 1 while the message window is on the screen

void copy_back_rect(uint16_t offset, uint16_t width_words, uint16_t rows, bool shaded);
void draw_message_window();
