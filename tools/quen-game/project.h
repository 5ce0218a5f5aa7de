// A game project: the file game.quen that says which source becomes which file of the game
// folder, and the build that turns the sources into a folder the player plays.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "game/game_info.h"

namespace quengame {

inline constexpr const char* kProjectFile = "game.quen";

struct Picture {
    int line = 0;
    int number = 0;
    std::string source;
    std::vector<std::string> options;  // quen-pic's options, as written
};

struct Music {
    int line = 0;
    int number = 0;
    std::string source;
    std::vector<std::string> options;  // quen-music import's options, for a MIDI file
};

struct Story {
    int line = 0;
    std::string source;
};

struct Project {
    std::filesystem::path dir;   // the folder holding game.quen
    std::string file;            // game.quen as it is shown in messages
    std::string output = "game"; // the playable folder, relative to dir
    std::vector<Picture> pictures;
    std::vector<Music> music;
    std::vector<Story> stories;
    gameinfo::GameInfo info;     // title, name and records, written to the game folder's GAME.INF

    // A path of game.quen (relative to dir) as messages show it and the tools are given it:
    // relative to the folder quen-game was started in, as dir is.
    std::string shown(const std::string& path) const;
};

// Reads DIR/game.quen. Each problem goes to errors as "file:line: error: ... what to do".
Project read_project(const std::filesystem::path& dir, std::vector<std::string>& errors);

struct BuildOptions {
    std::filesystem::path output;     // empty: the project's own
    std::filesystem::path tools;      // the folder holding quen-pic, quen-music, quen-story
    bool verbose = false;             // also show what the tools print on success
    std::vector<std::string>* messages = nullptr;  // the build's messages are kept here too
};

struct BuildResult {
    bool ok = false;
    std::filesystem::path output;     // the game folder
    int made = 0, up_to_date = 0;
    int pictures = 0, music = 0, stories = 0;
    // What this build made: the story sources compiled (as game.quen names them, in the order
    // they went to the compiler), the pictures and pieces of music by number.
    std::vector<std::string> stories_compiled;
    std::vector<int> pictures_made, music_made;
};

// Converts, compiles and checks. Messages go to the error stream as they come; the caller prints
// the summary.
BuildResult build(const std::filesystem::path& dir, const BuildOptions& opt);

// Writes a starter project into dir (which must not hold a game.quen yet). Returns false with a
// message.
bool write_starter(const std::filesystem::path& dir, std::string& err);

}  // namespace quengame
