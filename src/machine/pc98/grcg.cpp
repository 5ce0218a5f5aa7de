// Graphics VRAM and the GRCG: the processor's stores and loads at the plane segments.
#include "pc98/grcg.h"

#include "pc98/machine.h"

namespace pc98 {

int Vram::plane_of(uint32_t lin, uint32_t& off) {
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

int Vram::pixel(int page, int x, int y) const {
    int off = y * 80 + x / 8, bit = 7 - (x & 7), c = 0;
    for (int p = 0; p < 4; ++p) c |= ((pages[size_t(page)][size_t(p)][size_t(off)] >> bit) & 1) << p;
    return c;
}

void Grcg::store(VramPlanes& page, int pl, uint32_t off, uint8_t v) const {
    if (!on()) {
        page[size_t(pl)][off] = v;
        return;
    }
    // The charger writes every enabled plane at once, whichever plane segment was addressed: tile
    // write stores the tile bytes, read-modify-write sets each pixel whose written bit is 1 to the
    // tile colour.
    bool rmw = mode & 0x40;
    for (int p = 0; p < 4; ++p) {
        if (mode & (1 << p)) continue;
        uint8_t& b = page[size_t(p)][off];
        b = rmw ? uint8_t((b & ~v) | (tile[size_t(p)] & v)) : tile[size_t(p)];
    }
}

void Machine::vram_store(uint32_t lin, uint8_t v) {
    uint32_t off;
    int pl = Vram::plane_of(lin, off);
    if (pl < 0) return;
    grcg_.store(vram_.pages[size_t(vram_.access_page)], pl, off, v);
    if (vram_.access_page == vram_.display_page) display_.dirty = true;
}

uint8_t Machine::vram_load(uint32_t lin) const {
    uint32_t off;
    int pl = Vram::plane_of(lin, off);
    if (pl < 0) return 0xFF;
    // A load reads the addressed plane whether the charger is on or not. The charger's tile-
    // compare read (with it on, a load gives the pixels that match the tile colour) is not
    // emulated: nothing the machine runs reads VRAM with the charger on.
    return vram_.pages[size_t(vram_.access_page)][size_t(pl)][off];
}

}  // namespace pc98
