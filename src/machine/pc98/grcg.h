// Graphics VRAM and the GRCG (graphic charger) in front of it: two pages of four planes at plane
// segments A800h, B000h, B800h and E000h, the display and access page ports A4h and A6h, and the
// charger's mode port 7Ch and tile port 7Eh.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "pc98/types.h"

namespace pc98 {

// The planes of one page, in colour-bit order (blue, red, green, intensity).
using PlaneBytes = std::array<uint8_t, kPlaneWindow>;
using VramPlanes = std::array<PlaneBytes, 4>;

struct Vram {
    // Each plane segment decodes 32 KiB, of which 32,000 bytes are shown.
    std::array<VramPlanes, 2> pages{};
    int access_page = 0;   // port A6h: the page that processor stores and loads reach
    int display_page = 0;  // port A4h: the page shown

    // Which plane (0-3) a linear address falls in, or -1; sets off to the offset in the plane.
    static int plane_of(uint32_t linear, uint32_t& off);
    // Colour index of a pixel of a page.
    int pixel(int page, int x, int y) const;
};

struct Grcg {
    uint8_t mode = 0;  // bit 7 on, bit 6 read-modify-write, bits 0-3 leave a plane out
    std::array<uint8_t, 4> tile{};
    int tile_index = 0;

    bool on() const { return (mode & 0x80) != 0; }
    // Port 7Ch: a new mode; the tile sequence starts again at the blue tile.
    void write_mode(uint8_t v) {
        mode = v;
        tile_index = 0;
    }
    // Port 7Eh: the next tile register of the sequence blue, red, green, intensity.
    void write_tile(uint8_t v) {
        tile[size_t(tile_index)] = v;
        tile_index = (tile_index + 1) & 3;
    }
    // A processor store of v at offset off of plane pl of a page, through the charger.
    void store(VramPlanes& page, int pl, uint32_t off, uint8_t v) const;
};

}  // namespace pc98
