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

// A picture as the player shows it under the title menu's panel (title) or under the message
// window in the dark or light style, with sample characters: for checking that text stays readable.
Canvas with_window(const Canvas& picture, bool title, bool light);

}  // namespace scenegen
