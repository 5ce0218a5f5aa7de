// Where a game's players keep their own files (saved states, and the flags of a game folder that
// takes none): $XDG_DATA_HOME/quen/ID, or ~/.local/share/quen/ID, ID being the game's identity.
// Never the current folder: without a home to put them in, there is no such folder.
#pragma once

#include <string>

namespace gameinfo {

// The identity of the game in folder dir ("" for the current one): the name of its GAME.INF,
// else the folder's name and a hash of its absolute place ("game-3f2a9c01d4e5b6a7"), so that
// two games in folders of the same name never share one.
std::string identity(const std::string& dir);

// The folder of every game's players' files: $XDG_DATA_HOME/quen when XDG_DATA_HOME is an absolute
// path, else $HOME/.local/share/quen. Empty, with why set, when neither says where. note is set
// (and why names it too) when XDG_DATA_HOME is set but relative, which does not count.
std::string data_home(std::string& why, std::string& note);

// data_home()/identity(dir), or empty with why set.
std::string player_folder(const std::string& dir, std::string& why, std::string& note);

// The folder earlier versions used for the game: named by the game folder's name alone, which
// games in folders of the same name shared. Empty when there is no home.
std::string earlier_player_folder(const std::string& dir);

}  // namespace gameinfo
