// Graphics VRAM: what is not on the processor's path (see grcg.h for stores and loads).
#include "pc98/grcg.h"

namespace pc98 {

int Vram::pixel(int page, int x, int y) const {
    int off = y * 80 + x / 8, bit = 7 - (x & 7), c = 0;
    for (int p = 0; p < 4; ++p) c |= ((pages[size_t(page)][size_t(p)][size_t(off)] >> bit) & 1) << p;
    return c;
}

}  // namespace pc98
