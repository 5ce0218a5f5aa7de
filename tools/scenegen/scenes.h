// The demo game's pictures, each drawn in its own 16-colour palette.
#pragma once

#include <vector>

#include "canvas.h"

namespace scenegen {

struct Scene {
    const char* title;
    Canvas (*draw)();
};

// Picture n of the game is scenes()[n].
const std::vector<Scene>& scenes();

}  // namespace scenegen
