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

// The colour indices of the 80 plane bytes from offset off: 640 pixels.
void render_bytes(const VramPlanes& pg, int off, uint8_t* o) {
    const auto& spread = spread_bits();
    for (int end = off + kPlaneBytes / kHeight; off < end; ++off, o += 8) {
        uint64_t v = spread[pg[0][off]] | spread[pg[1][off]] << 1 | spread[pg[2][off]] << 2 |
                     spread[pg[3][off]] << 3;
        std::memcpy(o, &v, 8);
    }
}
}  // namespace

void render_page_indices(const VramPlanes& pg, std::span<uint8_t, kWidth * kHeight> out) {
    for (int y = 0; y < kHeight; ++y) render_bytes(pg, y * (kPlaneBytes / kHeight), out.data() + y * kWidth);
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

namespace {
// Each colour as four bytes, R G B and a spare one that the next pixel overwrites.
void rgb_lut(const Palette& pal, uint32_t (&lut)[16]) {
    for (int i = 0; i < 16; ++i) {
        uint8_t rgb[4] = {to_rgb(pal[size_t(i)].r).v, to_rgb(pal[size_t(i)].g).v, to_rgb(pal[size_t(i)].b).v, 0};
        std::memcpy(&lut[i], rgb, 4);
    }
}

// 640 indices to RGB at o; the last pixel is written without the spare byte, so that o needs
// room for exactly 640 pixels.
void rgb_of(const uint32_t (&lut)[16], const uint8_t* idx, uint8_t* o) {
    for (int x = 0; x < kWidth - 1; ++x, o += 3) std::memcpy(o, &lut[idx[x]], 4);
    std::memcpy(o, &lut[idx[kWidth - 1]], 3);
}
}  // namespace

void IndexedFrame::rgb_row(int y, uint8_t* out) const {
    uint32_t lut[16];
    rgb_lut(palette, lut);
    rgb_of(lut, idx.data() + size_t(y) * kWidth, out);
}

void IndexedFrame::to_rgb(RgbFrame& out) const {
    uint32_t lut[16];
    rgb_lut(palette, lut);
    for (int y = 0; y < kHeight; ++y) rgb_of(lut, idx.data() + size_t(y) * kWidth, out.px.data() + size_t(y) * kWidth * 3);
}

void Machine::render(IndexedFrame& out) const {
    render_indices(out.idx);
    mouse_->draw_pointer(out.idx.data());
    out.palette = display_.palette;
}

void Machine::render(RgbFrame& out) {
    // Row by row, so that nothing of the size of the screen is needed besides the frame.
    uint32_t lut[16];
    rgb_lut(display_.palette, lut);
    const VramPlanes& page = vram_.pages[size_t(vram_.display_page)];
    uint8_t idx[kWidth];
    for (int y = 0; y < kHeight; ++y) {
        render_bytes(page, y * (kPlaneBytes / kHeight), idx);
        mouse_->draw_pointer_row(y, idx);
        rgb_of(lut, idx, out.px.data() + size_t(y) * kWidth * 3);
    }
}

}  // namespace pc98
