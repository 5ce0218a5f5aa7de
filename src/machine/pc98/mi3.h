// The picture file format the graphics driver loads (MI3): an indexed PNG of at most 16 colours,
// placed at its oFFs offset inside 640 x 400. The decoder depends on libpng only, so that the
// authoring tools can use it without the machine.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "pc98/types.h"

namespace pc98 {

// Decodes a picture file (the MI3 format: an indexed PNG of at most 16 colours, placed at its
// oFFs offset inside 640 x 400) into colour indices and a palette of 4-bit levels. Returns false
// for anything it refuses; out is then unspecified.
struct DecodedPicture {
    int x = 0, y = 0, width = 0, height = 0;
    std::vector<uint8_t> indices;   // width * height, row-major
    Palette palette{};
    int colours = 0;
};
bool decode_mi3(std::span<const uint8_t> file, DecodedPicture& out);

// Rounds an 8-bit component to the nearest of the 16 levels (0, 17, 34, ... 255).
constexpr Level level_of(uint8_t v) { return Level{uint8_t((v * 15 + 127) / 255)}; }

}  // namespace pc98
