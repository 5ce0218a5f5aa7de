// Mapping a picture onto a palette of at most 16 colours: nearest colour and ordered dither (error
// diffusion is libimagequant's). Entries marked near_only (black and white kept for the text) are
// used only where the picture is nearer to them than to any other entry, so that they never
// appear as stray dots in a mid-tone.
#pragma once

#include <cstdint>
#include <vector>

#include "convert.h"

namespace quenpic {

struct Mapping {
    std::vector<Colour> colours;
    std::vector<bool> near_only;  // same length as colours
};

// Replaces each near-only entry used where the picture is not near it by the nearest entry that
// may be used there.
void keep_near_only_near(const std::vector<uint8_t>& rgb, const Mapping& m, std::vector<uint8_t>& idx);

// Ordered (pattern) dither at strength 0-100 percent; 0 gives the nearest colour everywhere. A
// pixel of exactly a palette colour keeps it. threads: how many make the plans (0: up to 8);
// ox, oy: where the picture's top-left lies in the pattern, so that a part of a picture dithers
// as it does within the whole.
std::vector<uint8_t> ordered_dither(const std::vector<uint8_t>& rgb, int w, int h, const Mapping& m,
                                    int strength, int threads = 0, int ox = 0, int oy = 0);

}  // namespace quenpic
