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
    void store(VramPlanes& page, int pl, uint32_t off, uint8_t v) const {
        if (!on()) {
            page[size_t(pl)][off] = v;
            return;
        }
        // The charger writes every enabled plane at once, whichever plane segment was addressed:
        // tile write stores the tile bytes, read-modify-write sets each pixel whose written bit
        // is 1 to the tile colour.
        bool rmw = mode & 0x40;
        for (int p = 0; p < 4; ++p) {
            if (mode & (1 << p)) continue;
            uint8_t& b = page[size_t(p)][off];
            b = rmw ? uint8_t((b & ~v) | (tile[size_t(p)] & v)) : tile[size_t(p)];
        }
    }
};

// The processor's stores and loads are defined here, in the header, so that every byte the
// program moves stays a call-free path from Machine::store8 and load8.
struct Vram {
    // Each plane segment decodes 32 KiB, of which 32,000 bytes are shown.
    std::array<VramPlanes, 2> pages{};
    int access_page = 0;   // port A6h: the page that processor stores and loads reach
    int display_page = 0;  // port A4h: the page shown

    // Which plane (0-3) a linear address falls in, or -1; sets off to the offset in the plane.
    static int plane_of(uint32_t lin, uint32_t& off) {
        if (lin >= 0xA8000 && lin < 0xC0000) {
            off = (lin - 0xA8000) & 0x7FFF;
            return int((lin - 0xA8000) >> 15);
        }
        if (lin >= 0xE0000 && lin < 0xE8000) {
            off = lin - 0xE0000;
            return 3;
        }
        return -1;
    }
    // A processor store at a linear address above conventional memory, through the charger.
    // True if it changed what the display shows (a plane of the displayed page).
    bool store(const Grcg& grcg, uint32_t lin, uint8_t v) {
        uint32_t off;
        int pl = plane_of(lin, off);
        if (pl < 0) return false;
        grcg.store(pages[size_t(access_page)], pl, off, v);
        return access_page == display_page;
    }
    // A processor load at a linear address above conventional memory; FFh off the planes.
    // A load reads the addressed plane whether the charger is on or not. The charger's tile-
    // compare read (with it on, a load gives the pixels that match the tile colour) is not
    // emulated: nothing the machine runs reads VRAM with the charger on.
    uint8_t load(uint32_t lin) const {
        uint32_t off;
        int pl = plane_of(lin, off);
        if (pl < 0) return 0xFF;
        return pages[size_t(access_page)][size_t(pl)][off];
    }
    // Colour index of a pixel of a page.
    int pixel(int page, int x, int y) const;
};

}  // namespace pc98
