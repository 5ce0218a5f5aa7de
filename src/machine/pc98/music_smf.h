// The music driver's reader for Standard MIDI Files. It reads what its buffer holds, trusts no
// length in it, and turns the playable part into one list of channel messages timed in sample
// frames, so that nothing is parsed while audio is rendered.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pc98 {

struct MidiEvent {
    int64_t frame;     // sample frame from the start of the piece
    uint8_t status;    // a channel message: 80h-EFh
    uint8_t data1;
    uint8_t data2;     // 0 for program change and channel pressure
};

struct MidiSequence {
    std::vector<MidiEvent> events;   // in time order; frames within [0, loop_frames]
    int64_t loop_frames = 0;         // the piece's length: playback wraps here to frame 0
    int notes = 0;                   // note-ons with a velocity
};

// Smallest loop length: a piece whose end lies at (or next to) its start still takes this long
// per pass, so that a loop always advances time.
inline constexpr int64_t kMinLoopFrames = 4410;

// The playable part of the file in bytes: every track up to its end-of-track event, to the first
// malformed event, or to the end of the bytes, whichever comes first. Format 0, 1 and 2, metrical
// and SMPTE time. nullopt when no note can be played (no header, no track, no note).
std::optional<MidiSequence> read_smf(std::span<const uint8_t> bytes, int sample_rate);

}  // namespace pc98
