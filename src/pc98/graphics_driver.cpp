/*
 * Loads pictures into conventional memory, draws them into the four planes of page 0 and derives
 * the displayed palette. load_picture must come before draw, which relies on the file length
 * recorded there. The palette area keeps the plain levels; show applies blanking and brightness to
 * a copy, so neither loses the colours.
 */
#include "pc98/graphics_driver.h"

#include <algorithm>
#include <cstdio>

#include "pc98/machine.h"

namespace pc98 {

GraphicsDriver::GraphicsDriver(Machine& m) : m_(m) {}

FarPtr GraphicsDriver::work_area() const { return FarPtr{kGraphicsWorkSeg, 0}; }

Palette GraphicsDriver::palette_area() const {
    Palette p{};
    const uint8_t* a = m_.conventional(FarPtr{kGraphicsWorkSeg, kPaletteOffset}, 48);
    for (int i = 0; i < 16; ++i)
        p[i] = {Level{uint8_t(a[3 * i] & 15)}, Level{uint8_t(a[3 * i + 1] & 15)},
                Level{uint8_t(a[3 * i + 2] & 15)}};
    return p;
}

// The brightness in percent scales every level: 100 shows the levels as they are, 0 is black,
// 200 is white, values in between blend linearly toward black or white.
void GraphicsDriver::show() {
    Palette p = palette_area();
    if (blanked_) p = Palette{};
    else
        for (auto& e : p)
            for (Level* c : {&e.r, &e.g, &e.b}) {
                int v = c->v, l = level_;
                // Adding 50 rounds to the nearest level. Level 10 at 50 percent gives (500 + 50) /
                // 100 = 5; at 150 percent it gives 10 + (5 * 50 + 50) / 100 = 13.
                int out = l <= 100 ? (v * l + 50) / 100 : v + ((15 - v) * (std::min(l, 200) - 100) + 50) / 100;
                c->v = uint8_t(std::clamp(out, 0, 15));
            }
    m_.set_displayed_palette(p);
}

void GraphicsDriver::blank() { blanked_ = true; show(); }
void GraphicsDriver::apply() { blanked_ = false; show(); }

void GraphicsDriver::set_level(uint8_t dh, uint8_t dl) {
    if (dh != 0x05) return;
    // While blanked, a new brightness is stored but the screen stays black until apply.
    level_ = dl;
    show();
}

bool GraphicsDriver::load_file(const char* name, std::span<uint8_t> dest, size_t* loaded) {
    FILE* f = m_.dos_fopen(name, "rb");
    if (!f) return false;
    // The extra byte reveals a file too large for dest, and reading into a buffer first leaves
    // dest untouched when the load fails.
    std::vector<uint8_t> buf(dest.size() + 1);
    size_t n = std::fread(buf.data(), 1, buf.size(), f);
    bool err = std::ferror(f);
    std::fclose(f);
    if (err || n > dest.size()) return false;
    std::copy_n(buf.begin(), n, dest.begin());
    if (loaded) *loaded = n;
    return true;
}

bool GraphicsDriver::load_picture(const char* name, uint16_t seg) {
    uint32_t cap = std::min<uint32_t>(kPictureMax, m_.dos_block_bytes(seg));
    uint8_t* dest = m_.conventional(FarPtr{seg, 0}, cap);
    if (!dest || cap == 0) return false;
    if (!load_file(name, std::span<uint8_t>(dest, cap))) return false;
    FILE* f = m_.dos_fopen(name, "rb");
    loaded_bytes_ = 0;
    if (f) {
        std::fseek(f, 0, SEEK_END);
        loaded_bytes_ = uint32_t(std::max(0L, std::ftell(f)));
        std::fclose(f);
    }
    return true;
}

bool GraphicsDriver::draw(uint16_t picture_seg) {
    uint32_t cap = std::min<uint32_t>(kPictureMax, m_.dos_block_bytes(picture_seg));
    const uint8_t* src = m_.conventional(FarPtr{picture_seg, 0}, cap);
    // Refuses when no length is recorded, or when this block is smaller than the last loaded file.
    if (!src || loaded_bytes_ == 0 || loaded_bytes_ > cap) return false;
    DecodedPicture pic;
    if (!decode_mi3(std::span<const uint8_t>(src, loaded_bytes_), pic)) return false;
    for (int y = 0; y < pic.height; ++y)
        for (int x = 0; x < pic.width; ++x) {
            int px = pic.x + x, py = pic.y + y;
            uint8_t c = pic.indices[size_t(y) * pic.width + x];
            // Eight pixels share a byte, leftmost in the top bit: px 10, py 2 gives offset 161 and
            // bit 0x20.
            int off = py * 80 + px / 8;
            uint8_t bit = uint8_t(0x80 >> (px & 7));
            for (int p = 0; p < 4; ++p) {
                uint8_t& b = m_.plane(0, p)[off];
                // Colour bit p belongs to plane p, so colour 5 sets planes 0 and 2 and clears
                // planes 1 and 3.
                b = (c >> p & 1) ? (b | bit) : (b & ~bit);
            }
        }
    // Only the palette area changes here; the displayed palette stays as it was until show runs
    // again.
    uint8_t* a = m_.conventional(FarPtr{kGraphicsWorkSeg, kPaletteOffset}, 48);
    for (int i = 0; i < pic.colours && i < 16; ++i) {
        a[3 * i] = pic.palette[i].r.v;
        a[3 * i + 1] = pic.palette[i].g.v;
        a[3 * i + 2] = pic.palette[i].b.v;
    }
    m_.mark_display_dirty();
    return true;
}

}  // namespace pc98
