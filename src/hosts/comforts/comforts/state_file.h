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

// A hash of the game's files, whatever their case, in the folder dir ("" for the current one):
// every story, picture and music file the player can load, by the names it asks for (STORYnn.ADV
// and .IDX, PICnnn.MI3, BGMnn.PAI over all their numbers), each by its size and the bytes of it
// the player can use. FLAG.DAT is not part of it.
uint64_t game_fingerprint(const std::string& dir);

// What a state of the game in folder dir may carry: this version's fingerprint, or the one that
// earlier versions gave the same files (it left the stories out), so that their players' states
// still load. The earlier one is worked out only when a state carries another than this one.
class GameCheck {
public:
    explicit GameCheck(std::string game_dir);
    uint64_t fingerprint() const { return now_; }
    bool accepts(uint64_t stored) const;

private:
    std::string dir_;
    uint64_t now_;
    mutable bool earlier_known_ = false;
    mutable std::optional<uint64_t> earlier_;
};

// The folder of this game's states: $XDG_DATA_HOME/quen/ID (or ~/.local/share/quen/ID), ID being
// the game's identity (gameinfo::identity). Empty, with why set, when there is no home for it.
// The first time, states of this game that earlier versions kept in the folder named after the
// game folder alone are copied into it.
std::string states_folder(const std::string& game_dir, std::string& why);
// A state file's path: an absolute or ./-relative name as given, else a name in states_folder
// (empty, with why set, when there is none).
std::string state_path(const std::string& game_dir, const std::string& name, std::string& why);

// A state file is read up to this size: a state is about 60 KB, a megabyte uncompressed.
inline constexpr size_t kMaxStateFileBytes = 16u << 20;
// The reason read_state_file gives for a file that is not there (an empty slot).
inline constexpr const char* kNoStateFile = "cannot be read: no such file";

std::vector<uint8_t> encode_state_file(const StateFile& f, uint64_t game);
// The state in bytes; nullopt with why set, in words, for a file that is not one, another
// format's, another game's, or damaged.
std::optional<StateFile> decode_state_file(std::span<const uint8_t> bytes, uint64_t game, std::string& why);
std::optional<StateFile> decode_state_file(std::span<const uint8_t> bytes, const GameCheck& game, std::string& why);

// The screen, four pixels to one, for a list of states.
std::vector<uint8_t> thumbnail_of(pc98::Machine& m);

// Takes the machine's state now and writes it to path (folders made as needed). False with why
// set when the program cannot be saved now or the file cannot be written (naming the path).
// What saves killed half-way left beside path is taken away. With the host's comforts, the state
// keeps their text history and a label of their own.
bool save_state_file(pc98::Machine& m, const std::string& path, std::string& why, Comforts* c = nullptr);
// Reads path and, when it holds a good state for this game, loads it: that does not return
// (the program resumes at the state's wait). Returns with why set when the file is refused;
// the machine is then as it was.
void load_state_file(pc98::Machine& m, const std::string& path, std::string& why, Comforts* c = nullptr);
// The input script's save and load: a relative name is a state of the game (state_path); a
// refusal stops the run (pc98::HostAbort, status 2) with its reason.
void script_save_state(pc98::Machine& m, const std::string& name, Comforts* c = nullptr);
[[noreturn]] void script_load_state(pc98::Machine& m, const std::string& name, Comforts* c = nullptr);
// Reads path without loading it (for lists of states): only a regular file, never waited on, up
// to kMaxStateFileBytes.
std::optional<StateFile> read_state_file(const std::string& path, const GameCheck& game, std::string& why);

}  // namespace host
