#include "pc98/graphics_driver.h"

#include <algorithm>
#include <cstdio>

#include "pc98/machine.h"

namespace pc98 {

GraphicsDriver::GraphicsDriver(Machine& m) : m_(m) {}

FarPtr GraphicsDriver::work_area() const { return FarPtr{kGraphicsWorkSeg, 0}; }

uint8_t* GraphicsDriver::palette_bytes() {
    return m_.conventional(FarPtr{kGraphicsWorkSeg, kPaletteOffset}, 48);
}

Palette GraphicsDriver::palette_area() const {
    Palette p{};
    const uint8_t* a = m_.conventional(FarPtr{kGraphicsWorkSeg, kPaletteOffset}, 48);
    for (int i = 0; i < 16; ++i)
        p[i] = {Level{uint8_t(a[3 * i] & 15)}, Level{uint8_t(a[3 * i + 1] & 15)},
                Level{uint8_t(a[3 * i + 2] & 15)}};
    return p;
}

// Programs the displayed palette from the palette area at the current brightness; the analog
// palette holds only 4 bits per component, so the upper bits of each byte are ignored.
void GraphicsDriver::show() {
    Palette p{};
    if (!blanked_) {
        p = palette_area();
        int l = std::min<int>(level_, kLevelMax);
        for (auto& e : p)
            for (Level* c : {&e.r, &e.g, &e.b}) {
                int v = c->v;
                int out = l <= kLevelNormal ? (v * l + 50) / 100
                                            : v + ((15 - v) * (l - kLevelNormal) + 50) / 100;
                c->v = uint8_t(std::clamp(out, 0, 15));
            }
    }
    m_.set_displayed_palette(p);
}

void GraphicsDriver::blank() { blanked_ = true; show(); }
void GraphicsDriver::apply() { blanked_ = false; show(); }

void GraphicsDriver::set_level(uint8_t dh, uint8_t dl) {
    if (dh != 0x05) return;
    level_ = dl;
    show();
}

bool GraphicsDriver::read_file(const char* name, std::span<uint8_t> dest, uint32_t& size) {
    FILE* f = m_.dos_fopen(name, "rb");
    if (!f) return false;
    size_t n = std::fread(dest.data(), 1, dest.size(), f);
    // One byte more than fits means the file is too large; nothing past dest is written.
    bool larger = n == dest.size() && std::fgetc(f) != EOF;
    bool err = std::ferror(f) != 0;
    std::fclose(f);
    if (err || larger) return false;
    size = uint32_t(n);
    return true;
}

bool GraphicsDriver::load_file(const char* name, std::span<uint8_t> dest, size_t* loaded) {
    // Read into a scratch copy so that a refused file leaves the destination as it was.
    std::vector<uint8_t> buf(dest.size());
    uint32_t n = 0;
    if (!read_file(name, buf, n)) return false;
    std::copy_n(buf.begin(), n, dest.begin());
    if (loaded) *loaded = n;
    return true;
}

bool GraphicsDriver::load_picture(const char* name, uint16_t seg) {
    loaded_seg_ = 0;
    loaded_bytes_ = 0;
    uint32_t cap = std::min<uint32_t>(kPictureMax, m_.dos_block_bytes(seg));
    uint8_t* dest = cap ? m_.conventional(FarPtr{seg, 0}, cap) : nullptr;
    if (!dest) return false;
    uint32_t n = 0;
    if (!read_file(name, std::span<uint8_t>(dest, cap), n)) return false;
    loaded_seg_ = seg;
    loaded_bytes_ = n;
    return true;
}

bool GraphicsDriver::draw(uint16_t picture_seg, PictureArea* area) {
    if (loaded_seg_ == 0 || picture_seg != loaded_seg_) return false;
    const uint8_t* src = m_.conventional(FarPtr{picture_seg, 0}, loaded_bytes_);
    if (!src) return false;
    // Decoded for this draw only: a quarter of a megabyte that need not stay.
    DecodedPicture pic;
    if (!decode_mi3(std::span<const uint8_t>(src, loaded_bytes_), pic)) return false;

    // The decoder guarantees x + width <= 640 and y + height <= 400: every store below lies in
    // the 32,000 shown bytes of each plane of the access page.
    const int page = m_.access_page();
    uint8_t* planes[4] = {m_.plane(page, 0), m_.plane(page, 1), m_.plane(page, 2), m_.plane(page, 3)};
    const int x0 = pic.x, x1 = pic.x + pic.width;
    for (int row = 0; row < pic.height; ++row) {
        const uint8_t* idx = pic.indices.data() + size_t(row) * size_t(pic.width) - x0;
        const int base = (pic.y + row) * 80;
        for (int bx = x0 / 8; bx * 8 < x1; ++bx) {
            unsigned b0 = 0, b1 = 0, b2 = 0, b3 = 0, mask = 0xFF;
            if (bx * 8 >= x0 && bx * 8 + 8 <= x1) {
                // A whole byte of eight pixels: the usual case.
                const uint8_t* c = idx + bx * 8;
                for (int k = 0; k < 8; ++k) {
                    b0 = b0 << 1 | (c[k] & 1);
                    b1 = b1 << 1 | (c[k] >> 1 & 1);
                    b2 = b2 << 1 | (c[k] >> 2 & 1);
                    b3 = b3 << 1 | (c[k] >> 3 & 1);
                }
            } else {
                // The picture's left or right edge falls inside this byte: keep the pixels
                // outside it.
                mask = 0;
                for (int px = std::max(bx * 8, x0); px < std::min(bx * 8 + 8, x1); ++px) {
                    unsigned bit = 0x80u >> (px & 7), c = idx[px];
                    mask |= bit;
                    if (c & 1) b0 |= bit;
                    if (c & 2) b1 |= bit;
                    if (c & 4) b2 |= bit;
                    if (c & 8) b3 |= bit;
                }
            }
            const unsigned bits[4] = {b0, b1, b2, b3};
            for (int p = 0; p < 4; ++p) {
                uint8_t& b = planes[p][base + bx];
                b = uint8_t((b & ~mask) | bits[p]);
            }
        }
    }
    uint8_t* a = palette_bytes();
    for (int i = 0; i < 16; ++i) {
        PaletteEntry e = i < pic.colours ? pic.palette[i] : PaletteEntry{};
        a[3 * i] = e.r.v;
        a[3 * i + 1] = e.g.v;
        a[3 * i + 2] = e.b.v;
    }
    if (area) *area = PictureArea{pic.x, pic.y, pic.width, pic.height};
    m_.mark_display_dirty();
    return true;
}

}  // namespace pc98

namespace pc98 {

void GraphicsDriver::save(StateWriter& w) const { w.fields(level_, blanked_, loaded_seg_, loaded_bytes_); }

void GraphicsDriver::load(StateReader& r) {
    uint8_t level = r.get<uint8_t>();
    bool blanked = r.get<bool>();
    uint16_t seg = r.get<uint16_t>();
    uint32_t bytes = r.get_in<uint32_t>(0, kPictureMax, "the loaded picture's length");
    level_ = level;
    blanked_ = blanked;
    loaded_seg_ = seg;
    loaded_bytes_ = bytes;
}

}  // namespace pc98
