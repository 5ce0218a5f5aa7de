// The resident music driver, interrupt 60h: presence, buffer address, start and stop. It plays
// the Standard MIDI File in its 16 KiB buffer in a loop, through FluidSynth with a General MIDI
// SoundFont, into the host's audio output.
//
// Threads: the program calls the four functions; the host's audio thread calls the renderer.
// Everything the renderer reads is changed only while the host's audio lock is held. On a host
// that loads in the background, a loader thread brings the synthesizer up meanwhile.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <thread>

#include "pc98/limiter.h"
#include "pc98/music_smf.h"

typedef struct _fluid_hashtable_t fluid_settings_t;
typedef struct _fluid_synth_t fluid_synth_t;

#include "pc98/state_io.h"

namespace pc98 {

class Machine;
struct FarPtr;

class MusicDriver {
public:
    MusicDriver(Machine& m, bool wanted);
    ~MusicDriver();
    MusicDriver(const MusicDriver&) = delete;
    MusicDriver& operator=(const MusicDriver&) = delete;
    static constexpr uint32_t kBufferBytes = 16384;
    static constexpr int kSampleRate = 44100;
    // The synthesizer's output is scaled by this before the limiter (and by QUEN_MUSIC_GAIN),
    // so that General MIDI files come out near -18 LUFS.
    static constexpr float kStagingGain = 0.5f;

    // 0Bh: AL, 0 when the driver is absent. The first probe brings the driver up (synthesizer,
    // SoundFont, audio output); until then nothing is loaded. On a host that loads in the
    // background the probe answers at once and the loading goes on behind the program: a start
    // before it has finished plays once it has, and a load that fails leaves the driver silent.
    uint8_t presence();
    FarPtr buffer() const;           // 0Fh: DS:DX
    void start(uint16_t dx);         // 00h: play what the buffer holds now, from its start
    void stop(uint8_t al);           // 02h: fade out over AL/64 seconds (10h: a quarter second)
    bool present() const { return present_; }
    bool playing() const { return playing_; }
    // The player's own adjustment of the music's level, in decibels (-infinity: silent); it starts
    // at the machine's music_gain_db and may be changed while the music plays.
    double player_gain_db() const;
    void set_player_gain_db(double db);
    // Why the driver is absent or silent after a probe ("" when it plays or was not wanted).
    std::string absent_reason() const;
    // Waits until a load in the background has ended (at once when there is none).
    void finish_loading();
    // Calls of 00h and 02h so far, and the AL of the last 02h (what a test of the caller sees).
    int start_calls() const { return start_calls_; }
    int stop_calls() const { return stop_calls_; }
    uint8_t last_stop_al() const { return last_stop_al_; }

    // The output stage, for measurements.
    const PeakLimiter& limiter() const { return limiter_; }

    // The renderer installed with the host: interleaved 16-bit stereo at kSampleRate.
    static void render(void* self, int16_t* out, int frames);

    // Saved states: the piece, the one to follow a fade, and the position in the loop. A load
    // re-seeks the synthesizer: it resets it, sends the piece's controller and program messages
    // up to a few seconds before the position, then renders those seconds unheard (through the
    // limiter too), so the notes struck in them sound on as they did. Only notes held longer
    // than that and the reverb of older ones are lost. A machine without music skips the part.
    void save(StateWriter& w) const;
    // All or nothing. With keep, the part is read and checked, and the music goes on as it plays.
    void load(StateReader& r, bool keep = false);
    static constexpr int kSeekWarmFrames = 4 * kSampleRate;
    static constexpr int kSynthBlock = 64;  // FluidSynth's own rendering block, in frames

private:
    void bring_up();
    bool load(const std::string& font);
    void loaded(bool ok);
    void render_frames(int16_t* out, int frames);
    void synth_write(float* left, float* right, int frames);
    void fade(int frames);
    void output(int16_t* out, int frames);
    void report(std::span<const uint8_t> buf, const SmfFile& f);
    void begin(std::unique_ptr<MidiSequence> seq);
    void pin_presets(const MidiSequence& seq);
    void fade_out(int frames);
    void send(const MidiEvent& e);

    Machine& m_;
    bool wanted_;
    bool probed_ = false;
    bool present_ = false;
    bool playing_ = false;
    bool audio_open_ = false;
    int start_calls_ = 0;
    int stop_calls_ = 0;
    uint8_t last_stop_al_ = 0;
    uint64_t seen_open_ = 0;          // the file opens already looked at
    std::set<std::string> reported_;  // files already reported, by name, size and content
    fluid_settings_t* settings_ = nullptr;
    fluid_synth_t* synth_ = nullptr;
    int sfont_id_ = -1;
    bool on_demand_ = false;          // samples loaded by preset (MachineConfig)
    std::vector<Preset> pinned_;      // presets whose samples the driver keeps loaded

    // Renderer state, under the audio lock.
    enum class Phase { silent, playing, fading };
    // The renderer's place in its music, as a saved state holds it.
    struct Place {
        Phase phase = Phase::silent;
        std::unique_ptr<MidiSequence> seq, next;
        int64_t pos = 0;
        uint64_t ev = 0;
        float gain = 1.0f;
        int64_t fade_left = 0;
        int64_t synth_frames = 0;
        bool from_state = false;  // false: a piece started, from its start
    };
    // Puts the renderer at place (the audio lock held): a started piece begins, a state's music
    // is re-sought.
    void take_place(Place place);

    // The hand-over from the loader thread; taken before the audio lock, never inside it.
    mutable std::mutex load_mutex_;
    std::thread loader_;
    bool loading_ = false;                  // a load runs in the background
    bool ready_ = false;                    // synthesizer and audio output are up
    std::string absent_reason_;
    // While loading: what plays once ready (the piece started last, or a loaded state's music);
    // a state saved meanwhile holds it as the music.
    Place pending_;

    Phase phase_ = Phase::silent;
    std::unique_ptr<MidiSequence> seq_;     // what plays (or fades)
    std::unique_ptr<MidiSequence> next_;    // what plays once the fade has ended (may be null)
    std::unique_ptr<MidiSequence> retired_; // freed by the program thread, not the audio thread
    int64_t pos_ = 0;                       // frame within the loop
    size_t ev_ = 0;                         // next event of seq_
    int64_t synth_frames_ = 0;              // frames the synthesizer has rendered
    float gain_ = 1.0f;
    double player_gain_db_ = 0;             // under load_mutex_
    int64_t fade_left_ = 0;                 // frames until the fade reaches 0
    static constexpr int kBlock = 512;      // frames rendered at a time
    float left_[kBlock] = {}, right_[kBlock] = {};
    PeakLimiter limiter_{kSampleRate};
};

}  // namespace pc98
