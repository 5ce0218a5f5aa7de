// The display as the monitor shows it: the displayed palette, mode flip-flop 2 (port 6Ah, the
// analog 16-colour palette), and the rendering of the display page into a frame for the host.
#pragma once

#include <cstdint>
#include <span>

#include "pc98/grcg.h"
#include "pc98/types.h"

namespace pc98 {

struct Display {
    Palette palette{};
    bool dirty = true;         // VRAM, palette, display page or pointer changed since the last frame
    uint8_t mode2 = 0;         // the last write to port 6Ah
    bool analog_mode = false;  // 6Ah 01h selects the analog palette, 00h the digital one

    void write_mode2(uint8_t v) {
        mode2 = v;
        if (v == 0x01) analog_mode = true;
        else if (v == 0x00) analog_mode = false;
    }
};

// The analog palette at power-on: the eight digital colours, dim and bright.
Palette power_on_palette();

// The colour index of every pixel of a page, row by row.
void render_page_indices(const VramPlanes& page, std::span<uint8_t, kWidth * kHeight> out);

}  // namespace pc98
