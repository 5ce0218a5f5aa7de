// Rendering: the display page through the displayed palette, with the mouse pointer drawn over it.
#include "pc98/render.h"

#include <array>
#include <cstring>

#include "pc98/machine.h"
#include "pc98/mouse_driver.h"

namespace pc98 {

Palette power_on_palette() {
    Palette p{};
    for (int i = 0; i < 16; ++i) {
        uint8_t v = i < 8 ? 7 : 15;
        if (i == 8) { p[size_t(i)] = {Level{4}, Level{4}, Level{4}}; continue; }
        p[size_t(i)] = {Level{uint8_t(i & 2 ? v : 0)}, Level{uint8_t(i & 4 ? v : 0)},
                        Level{uint8_t(i & 1 ? v : 0)}};
    }
    return p;
}

namespace {
// For each plane byte, its eight bits spread over eight bytes in memory order, the leftmost pixel
// (bit 7) first: the planes of eight pixels then combine with one shift and OR each.
const std::array<uint64_t, 256>& spread_bits() {
    static const std::array<uint64_t, 256> table = [] {
        std::array<uint64_t, 256> t{};
        for (int b = 0; b < 256; ++b) {
            uint8_t px[8];
            for (int i = 0; i < 8; ++i) px[i] = uint8_t((b >> (7 - i)) & 1);
            std::memcpy(&t[size_t(b)], px, 8);
        }
        return t;
    }();
    return table;
}
}  // namespace

void render_page_indices(const VramPlanes& pg, std::span<uint8_t, kWidth * kHeight> out) {
    const auto& spread = spread_bits();
    uint8_t* o = out.data();
    for (int off = 0; off < kPlaneBytes; ++off, o += 8) {
        uint64_t v = spread[pg[0][off]] | spread[pg[1][off]] << 1 | spread[pg[2][off]] << 2 |
                     spread[pg[3][off]] << 3;
        std::memcpy(o, &v, 8);
    }
}

void Machine::set_displayed_palette(const Palette& p) {
    if (p != display_.palette) {
        display_.palette = p;
        display_.dirty = true;
    }
}

int Machine::pixel(int page, int x, int y) const { return vram_.pixel(page, x, y); }

void Machine::render_indices(std::span<uint8_t, kWidth * kHeight> out) const {
    render_page_indices(vram_.pages[size_t(vram_.display_page)], out);
}

void Machine::render(RgbFrame& out) {
    static thread_local std::array<uint8_t, kWidth * kHeight> idx;
    render_indices(idx);
    mouse_->draw_pointer(idx.data());
    // Each colour as four bytes, R G B and a spare one that the next pixel overwrites.
    const Palette& pal = display_.palette;
    uint32_t lut[16];
    for (int i = 0; i < 16; ++i) {
        uint8_t rgb[4] = {to_rgb(pal[size_t(i)].r).v, to_rgb(pal[size_t(i)].g).v, to_rgb(pal[size_t(i)].b).v, 0};
        std::memcpy(&lut[i], rgb, 4);
    }
    uint8_t* o = out.px.data();
    for (size_t i = 0; i + 1 < idx.size(); ++i, o += 3) std::memcpy(o, &lut[idx[i]], 4);
    std::memcpy(o, &lut[idx.back()], 3);
}

}  // namespace pc98
