// The music driver's reader for Standard MIDI Files. It reads what its buffer holds, trusts no
// length in it, and turns the playable part into one list of channel messages timed in sample
// frames, so that nothing is parsed while audio is rendered. The same reading, event by event,
// serves the authoring tool, so that what it reports and rewrites is what the driver plays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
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

// ---- The file, event by event ------------------------------------------------------------------

// One event of a track as the file holds it (its data points into the bytes read).
struct SmfEvent {
    int64_t tick;
    uint8_t status;                  // 80h-EFh channel message, F0h or F7h SysEx, FFh meta event
    uint8_t meta = 0;                // the meta event's type
    uint8_t data1 = 0, data2 = 0;    // of a channel message
    std::span<const uint8_t> data;   // of a meta event or SysEx message
    bool channel() const { return status < 0xF0; }
    bool tempo() const { return status == 0xFF && meta == 0x51 && data.size() == 3; }
    uint32_t tempo_us() const { return uint32_t(data[0]) << 16 | uint32_t(data[1]) << 8 | data[2]; }
};

// Why a track's readable part ends.
enum class TrackStop {
    end_of_track,  // its end-of-track event
    body_ends,     // the bytes of its body end without one
    broken,        // at an event that cannot be read (broken says what)
};

struct SmfTrack {
    size_t offset = 0;               // of the MTrk chunk in the bytes
    uint32_t claimed = 0;            // the body length the chunk gives
    size_t present = 0;              // body bytes there (fewer than claimed when the bytes end)
    std::vector<SmfEvent> events;    // the readable part, end-of-track not included
    TrackStop stop = TrackStop::body_ends;
    std::string broken;              // what cannot be read, when stop is broken
    size_t stop_offset = 0;          // where in the bytes the readable part ends
    int64_t end_tick = 0;            // its end-of-track event, else its last event
    int notes = 0;                   // note-ons with a velocity
    bool cut() const { return present < claimed; }
};

struct SmfFile {
    std::string header_error;        // why the header cannot be read ("" when it can)
    uint16_t format = 0, declared_tracks = 0, division = 0;
    std::vector<SmfTrack> tracks;    // the MTrk chunks read, in file order
    size_t claimed_end = 0;          // where the last track chunk read claims to end
    int notes = 0;
    int64_t end_tick = 0;            // the latest end of a track: the loop point
};

// Format 0, 1 and 2, metrical and SMPTE time. Unknown chunks are skipped; at most
// declared_tracks track chunks are read.
SmfFile parse_smf(std::span<const uint8_t> bytes);

// Why nothing of the file can be played ("" when a note can be): not a MIDI file, which chunk is
// broken, or that no note is there.
std::string unplayable_reason(std::span<const uint8_t> bytes, const SmfFile& f);

// Seconds from the start of the piece, by its tempo changes (tempo events in any track).
class TempoMap {
public:
    explicit TempoMap(const SmfFile& f);
    double seconds(int64_t tick) const;

private:
    struct Change { int64_t tick; double at_s; double tick_s; };
    std::vector<Change> changes_;
    double smpte_tick_ = 0;
};

// The playable part of the file in bytes: every track up to its end-of-track event, to the first
// malformed event, or to the end of the bytes, whichever comes first. nullopt when no note can be
// played (no header, no track, no note).
std::optional<MidiSequence> read_smf(std::span<const uint8_t> bytes, int sample_rate);
std::optional<MidiSequence> sequence_of(const SmfFile& f, int sample_rate);

// A General MIDI preset: a bank (128 the drum kits) and a program.
struct Preset {
    int bank = 0, program = 0;
    auto operator<=>(const Preset&) const = default;
};
inline constexpr int kDrumBank = 128;
inline constexpr int kDrumChannel = 9;  // channel 10
// The presets a piece selects, as a synthesizer set to General MIDI after a reset takes them:
// every channel starts on program 0 (the drum channel on the first kit), a bank select (control
// 0) sets the bank of a melodic channel's next program changes, and the drum channel's programs
// are kits. In order, without repeats.
std::vector<Preset> presets_of(const MidiSequence& seq);

}  // namespace pc98
