/*
 * Holds the picture and palette globals at zero; the drawing, clearing and palette calls return
 * without touching them.
 */
#include "graphics/palette.h"
#include "graphics/picture.h"

uint16_t PictureBuffer = 0;
pc98::FarPtr PaletteArea;
uint8_t PaletteCopy[48];
void show_picture(uint8_t) {}
void copy_to_back_page() {}
void save_palette() {}
void clear_screen(uint8_t) {}
void blank_palette() {}
void apply_palette() {}
void set_palette_level(uint8_t) {}
void darken_palette(uint8_t) {}
