// Pictures for the text tests, written straight into a VRAM page.
#pragma once

#include <functional>

#include "pc98/machine.h"

namespace text_test {

inline void put_pixel(pc98::Machine& m, int page, int x, int y, int c) {
    const int off = y * 80 + x / 8;
    const auto bit = uint8_t(0x80 >> (x & 7));
    for (int p = 0; p < 4; ++p) {
        uint8_t& b = m.plane(page, p)[off];
        b = (c >> p & 1) ? uint8_t(b | bit) : uint8_t(b & ~bit);
    }
}

// Fills a whole page with colour_at(x, y).
inline void paint(pc98::Machine& m, int page, const std::function<int(int, int)>& colour_at) {
    for (int y = 0; y < pc98::kHeight; ++y)
        for (int x = 0; x < pc98::kWidth; ++x) put_pixel(m, page, x, y, colour_at(x, y));
}

// A picture in which neighbouring pixels differ and every colour occurs in every row.
inline int mixed_colour(int x, int y) { return (x + 3 * y + (x >> 4)) & 15; }

}  // namespace text_test
