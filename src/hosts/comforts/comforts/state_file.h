// State files: a saved state of the machine with what a list of states shows of it, checked
// against the game it was made for.
//
// Layout (integers little-endian):
//   0   8  "QUENSTAT"
//   8   4  format version (kStateFormat)
//   12  8  fingerprint of the game's files (game_fingerprint)
//   20  8  when it was saved, in seconds since 1970
//   28  4  n, the length of the label; then n bytes of UTF-8
//   ..  4  m, the length of the compressed part; 4: its length uncompressed; then m bytes of
//          zlib: the thumbnail (kThumbWidth x kThumbHeight RGB), from format 2 on the text
//          history (4 bytes of length, then the comforts' history), then the machine's state
//   ..  4  CRC-32 of everything before it
// A file is written to a temporary file beside it and renamed over it, so that it is either
// the old state or the new one, whole.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pc98/machine.h"

namespace host {

class Comforts;

// Format 2 adds the text history; files of format 1 still load, with none.
inline constexpr uint32_t kStateFormat = 2;
inline constexpr uint32_t kOldestStateFormat = 1;
inline constexpr int kThumbWidth = 160, kThumbHeight = 100;

struct StateFile {
    std::string label;
    int64_t saved_at = 0;
    std::vector<uint8_t> thumbnail;  // kThumbWidth x kThumbHeight RGB
    std::vector<uint8_t> history;    // the comforts' text history (Comforts::save_history)
    std::vector<uint8_t> state;      // Machine::capture's bytes
};

// A hash of the contents of the game's files (stories, pictures, music), whatever their case,
// in the folder dir ("" for the current one). FLAG.DAT is not part of it.
uint64_t game_fingerprint(const std::string& dir);
// The folder of this game's states: $XDG_DATA_HOME/quen/NAME (or ~/.local/share/quen/NAME),
// NAME being the game folder's name.
std::string states_folder(const std::string& game_dir);
// A state file's path: an absolute or ./-relative name as given, else a name in states_folder.
std::string state_path(const std::string& game_dir, const std::string& name);

std::vector<uint8_t> encode_state_file(const StateFile& f, uint64_t game);
// The state in bytes; nullopt with why set, in words, for a file that is not one, another
// format's, another game's, or damaged.
std::optional<StateFile> decode_state_file(std::span<const uint8_t> bytes, uint64_t game, std::string& why);

// The screen, four pixels to one, for a list of states.
std::vector<uint8_t> thumbnail_of(pc98::Machine& m);

// Takes the machine's state now and writes it to path (folders made as needed). False with why
// set when the program cannot be saved now or the file cannot be written.
// With the host's comforts, the state keeps their text history and a label of their own.
bool save_state_file(pc98::Machine& m, const std::string& path, std::string& why, Comforts* c = nullptr);
// Reads path and, when it holds a good state for this game, loads it: that does not return
// (the program resumes at the state's wait). Returns with why set when the file is refused;
// the machine is then as it was.
void load_state_file(pc98::Machine& m, const std::string& path, std::string& why, Comforts* c = nullptr);
// The input script's save and load: a relative name is a state of the game (state_path); a
// refusal stops the run (pc98::HostAbort, status 2) with its reason.
void script_save_state(pc98::Machine& m, const std::string& name, Comforts* c = nullptr);
[[noreturn]] void script_load_state(pc98::Machine& m, const std::string& name, Comforts* c = nullptr);
// Reads path without loading it (for lists of states).
std::optional<StateFile> read_state_file(const std::string& path, uint64_t game, std::string& why);

}  // namespace host
