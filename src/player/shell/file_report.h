// After a fatal error: which file it concerns, in which folder, and why, in one line for the
// error stream. The player's own message and code stay as they are; this line only follows them.
#pragma once

#include <cstdint>
#include <string>

// The line (without a newline) for the fatal error of this message and code, looked up in the
// attached machine's game folder; empty when the error concerns no file. Call it while the
// machine is still attached.
std::string failed_file_line(int16_t code, const std::string& message);

// After the fatal error of a story, picture or music file, when the game folder holds none of a
// game's files (the player was started in the wrong folder): the line that says so and how to
// name a game folder; empty otherwise. demo_dir, when not empty, is a game folder to name as an
// example. Call it while the machine is still attached.
std::string no_game_line(const std::string& message, const std::string& demo_dir);
