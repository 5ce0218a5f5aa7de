// The screenshot key: the screen as the machine shows it (640 x 400, the mouse pointer included,
// nothing of the host's own overlays) saved as a PNG file in the user's pictures folder.
#pragma once

#include <string>

#include "pc98/types.h"

namespace pc98 {
class Machine;
}

namespace host {

// $XDG_PICTURES_DIR, else the pictures folder of the user's user-dirs.dirs, else ~/Pictures.
std::string pictures_dir();

// A name for the game's screenshots: the last part of its folder, cut to letters, digits, '-'
// and '_' ("game" when nothing is left).
std::string game_name(const std::string& game_dir);

// Writes frame to dir (made when missing) as "quen-GAME-YYYYMMDD-HHMMSS.png", with "-2", "-3" ...
// when that name is taken. Returns the path, or "" with a message in err.
std::string save_screenshot(const pc98::RgbFrame& frame, const std::string& game, const std::string& dir,
                            std::string& err);

// The screenshot key: the machine's screen now, saved in pictures_dir() under the game's name.
std::string screenshot_key(pc98::Machine& m, std::string& err);

}  // namespace host
