// quen-music check and import: what the player does with a Standard MIDI File, and a rewrite of
// one into the smallest file that plays the same. The file is read with the music driver's own
// reader, so that both speak of exactly what the player plays.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace music {

struct ImportError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The choices that give something up, each only when asked for.
struct ImportOptions {
    std::vector<int> drop_tracks;    // track numbers as check lists them (1 = the first chunk)
    std::vector<int> drop_channels;  // 1 to 16
    int thin = 0;                    // N: one change of each controller stream a 1/N note; 0: all
    int bars = 0;                    // N: end after bar N and loop there; 0: the whole piece
    int format = -1;                 // 0 or 1; -1: whichever is smaller
    bool lossy() const { return !drop_tracks.empty() || !drop_channels.empty() || thin || bars; }
};

struct ImportResult {
    std::vector<uint8_t> smf;
    int format = 1;
    std::vector<std::string> dropped;  // one line for each kind of thing left out, and why
};

// Rewrites the file (all of it, not only what the player's buffer would hold). Without lossy
// options the result plays exactly as the player would play the whole file; that is checked,
// and a failed check is an ImportError. Also an ImportError: nothing to play, a bad option.
ImportResult import_smf(std::span<const uint8_t> file, const ImportOptions& opt);

// When a rewrite does not fit the player's buffer: by how much, and what each lossy choice
// would save, as text for the author.
std::string fitting_advice(std::span<const uint8_t> file, const ImportOptions& asked, size_t size);

// What the player does with the file: fits or not, tracks, length in bars and seconds, the
// loop, what the driver leaves out, and what import could do. ok is false when the player
// would not play the file as written.
struct CheckReport {
    std::string text;
    bool ok = true;
};
CheckReport check_smf(const std::string& name, std::span<const uint8_t> file);

}  // namespace music
