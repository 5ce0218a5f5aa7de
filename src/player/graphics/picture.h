// Picture display: load and draw through the graphics driver, back-page copy, palette copy.
#pragma once

#include <cstdint>

#include "pc98/machine.h"

extern uint16_t PictureBuffer;        // segment of the 64,000-byte DOS block, 0 if none
extern pc98::FarPtr PaletteArea;      // the driver's 48-byte palette area
extern uint8_t PaletteCopy[48];       // the colours of the last picture shown

void show_picture(uint8_t n);
void copy_to_back_page();
void save_palette();
