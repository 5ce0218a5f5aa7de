// Where FLAG.DAT lives when the game folder is named with QUEN_GAME: in the folder itself when it
// can hold it, else under $XDG_DATA_HOME/quen/ in the folder of the game's identity (see
// game_home.h), seeded from the game folder's own FLAG.DAT if it has one. A game installed
// read-only can so be played by every user, each with flags of their own.
#pragma once

#include <string>

namespace host {

// The folder for files the player writes, for the game folder game_dir; empty when that is the
// game folder itself. Throws pc98::HostAbort (status 2) when no such folder can be made.
std::string flag_home_for(const std::string& game_dir);

}  // namespace host
