// Screen clears and palette effects.
#pragma once

#include <cstdint>

void clear_screen(uint8_t mode);
void blank_palette();
void apply_palette();
void set_palette_level(uint8_t level);
void darken_palette(uint8_t n);
