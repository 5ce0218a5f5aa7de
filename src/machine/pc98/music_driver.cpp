#include "pc98/music_driver.h"

#include <dlfcn.h>
#include <fluidsynth.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "pc98/machine.h"

#ifndef QUEN_DEFAULT_SOUNDFONT
#error "QUEN_DEFAULT_SOUNDFONT must name the default General MIDI SoundFont"
#endif

namespace pc98 {

namespace {
// Replacing one piece by another fades the old one out this fast: short, but long enough that
// the cut does not click.
constexpr int kSwitchFadeFrames = MusicDriver::kSampleRate / 100;

// FluidSynth writes its warnings to the error stream; the driver says itself what went wrong.
void quiet_fluidsynth() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
            fluid_set_log_function(level, nullptr, nullptr);
    });
}
// FluidSynth loads a SoundFont's samples with one OpenMP worker per core, which then spin for a
// while. One thread loads a small SoundFont as fast; the OpenMP runtime is reached only if
// FluidSynth brought it in.
class OneLoaderThread {
public:
    OneLoaderThread() {
        set_ = reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
        auto get = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "omp_get_max_threads"));
        if (set_ && get) {
            old_ = get();
            set_(1);
        }
    }
    ~OneLoaderThread() {
        if (set_ && old_ > 0) set_(old_);
    }

private:
    void (*set_)(int) = nullptr;
    int old_ = 0;
};

// Whether the file can be opened and starts as a SoundFont 2 or a DLS file does (a RIFF file of
// that form). Anything else is not handed to FluidSynth, whose loaders complain on the error
// stream about files they do not know.
bool looks_like_soundfont(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char head[12] = {};
    size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return n == sizeof head && std::memcmp(head, "RIFF", 4) == 0 &&
           (std::memcmp(head + 8, "sfbk", 4) == 0 || std::memcmp(head + 8, "DLS ", 4) == 0);
}
}  // namespace

MusicDriver::MusicDriver(Machine& m, bool wanted) : m_(m), wanted_(wanted) {}

MusicDriver::~MusicDriver() {
    finish_loading();
    if (audio_open_) m_.host().close_audio();
    if (synth_) delete_fluid_synth(synth_);
    if (settings_) delete_fluid_settings(settings_);
}

uint8_t MusicDriver::presence() {
    if (!probed_) {
        probed_ = true;
        if (wanted_) bring_up();
    }
    return present_ ? 1 : 0;
}

std::string MusicDriver::absent_reason() const {
    std::lock_guard<std::mutex> lock(load_mutex_);
    return absent_reason_;
}

void MusicDriver::finish_loading() {
    if (loader_.joinable()) loader_.join();
}

void MusicDriver::bring_up() {
    std::string font = m_.config().soundfont.empty() ? QUEN_DEFAULT_SOUNDFONT : m_.config().soundfont;
    if (!m_.host().loads_in_background()) {
        present_ = load(font);
        ready_ = present_;
        return;
    }
    // A SoundFont that is not there at all, or is no SoundFont, makes the driver absent at once,
    // as it always did; the reading of one that looks right goes on behind the program.
    if (!looks_like_soundfont(font)) {
        absent_reason_ = "the SoundFont '" + font + "' cannot be loaded";
        std::fprintf(stderr, "quen: no music: %s\n", absent_reason_.c_str());
        return;
    }
    present_ = true;
    loading_ = true;
    loader_ = std::thread([this, font] { loaded(load(font)); });
}

// Loader thread: what the program started meanwhile plays now.
void MusicDriver::loaded(bool ok) {
    std::lock_guard<std::mutex> lock(load_mutex_);
    loading_ = false;
    ready_ = ok;
    if (ok && pending_) {
        m_.host().lock_audio();
        begin(std::move(pending_));
        m_.host().unlock_audio();
    }
    pending_.reset();
}

bool MusicDriver::load(const std::string& font) {
    quiet_fluidsynth();
    auto fail = [this](std::string why) {
        std::fprintf(stderr, "quen: no music: %s\n", why.c_str());
        if (synth_) delete_fluid_synth(synth_);
        if (settings_) delete_fluid_settings(settings_);
        synth_ = nullptr;
        settings_ = nullptr;
        std::lock_guard<std::mutex> lock(load_mutex_);
        absent_reason_ = std::move(why);
        return false;
    };
    settings_ = new_fluid_settings();
    if (!settings_) return fail("the synthesizer cannot be set up");
    // One rendering thread (the host's) is enough; no worker threads, no locked sample memory.
    fluid_settings_setint(settings_, "synth.cpu-cores", 1);
    fluid_settings_setint(settings_, "synth.lock-memory", 0);
    fluid_settings_setnum(settings_, "synth.sample-rate", kSampleRate);
    fluid_settings_setnum(settings_, "synth.gain", 1.0);
    synth_ = new_fluid_synth(settings_);
    if (!synth_) return fail("the synthesizer cannot be set up");
    int loaded = FLUID_FAILED;
    if (looks_like_soundfont(font)) {
        OneLoaderThread one;
        loaded = fluid_synth_sfload(synth_, font.c_str(), 1);
    }
    if (loaded == FLUID_FAILED)
        return fail("the SoundFont '" + font + "' cannot be loaded");
    // Reading the SoundFont leaves megabytes of freed working memory behind: give them back.
    malloc_trim(0);
    if (!m_.host().open_audio(&MusicDriver::render, this)) return fail("no audio output");
    audio_open_ = true;
    return true;
}

FarPtr MusicDriver::buffer() const { return FarPtr{kMusicBufferSeg, 0}; }

void MusicDriver::start(uint16_t) {
    if (!present_) return;
    ++start_calls_;
    playing_ = true;
    const uint8_t* buf = m_.conventional(buffer(), kBufferBytes);
    std::unique_ptr<MidiSequence> seq;
    if (auto s = read_smf({buf, kBufferBytes}, kSampleRate)) seq = std::make_unique<MidiSequence>(std::move(*s));
    std::unique_ptr<MidiSequence> drop1, drop2;  // freed here, after the locks
    std::lock_guard<std::mutex> lock(load_mutex_);
    if (loading_) {
        drop1 = std::move(pending_);
        pending_ = std::move(seq);
        return;
    }
    if (!ready_) return;  // the load failed: silent
    m_.host().lock_audio();
    drop1 = std::move(retired_);
    if (phase_ == Phase::silent) {
        if (seq) begin(std::move(seq));
    } else {
        drop2 = std::move(next_);
        next_ = std::move(seq);
        phase_ = Phase::fading;
        gain_step_ = std::max(gain_step_, 1.0f / kSwitchFadeFrames);
    }
    m_.host().unlock_audio();
}

void MusicDriver::stop(uint8_t al) {
    if (!present_) return;
    ++stop_calls_;
    last_stop_al_ = al;
    playing_ = false;
    std::unique_ptr<MidiSequence> drop1, drop2;
    std::lock_guard<std::mutex> lock(load_mutex_);
    if (loading_) {
        drop1 = std::move(pending_);  // nothing sounds yet, so nothing to fade
        return;
    }
    if (!ready_) return;
    m_.host().lock_audio();
    drop1 = std::move(retired_);
    drop2 = std::move(next_);
    if (phase_ != Phase::silent) {
        int frames = std::max(kSwitchFadeFrames, int(al) * kSampleRate / 64);
        float step = 1.0f / float(frames);
        gain_step_ = phase_ == Phase::fading ? std::max(gain_step_, step) : step;
        phase_ = Phase::fading;
    }
    m_.host().unlock_audio();
}

// ---- The renderer (audio thread, audio lock held) ---------------------------------------------

void MusicDriver::render(void* self, int16_t* out, int frames) {
    static_cast<MusicDriver*>(self)->render_frames(out, frames);
}

void MusicDriver::begin(std::unique_ptr<MidiSequence> seq) {
    seq_ = std::move(seq);
    pos_ = 0;
    ev_ = 0;
    gain_ = 1.0f;
    gain_step_ = 0.0f;
    phase_ = Phase::playing;
}

void MusicDriver::send(const MidiEvent& e) {
    int ch = e.status & 0x0F;
    switch (e.status >> 4) {
    case 0x8: fluid_synth_noteoff(synth_, ch, e.data1); break;
    case 0x9: fluid_synth_noteon(synth_, ch, e.data1, e.data2); break;  // velocity 0: a note-off
    case 0xA: fluid_synth_key_pressure(synth_, ch, e.data1, e.data2); break;
    case 0xB: fluid_synth_cc(synth_, ch, e.data1, e.data2); break;
    case 0xC: fluid_synth_program_change(synth_, ch, e.data1); break;
    case 0xD: fluid_synth_channel_pressure(synth_, ch, e.data1); break;
    case 0xE: fluid_synth_pitch_bend(synth_, ch, e.data1 | e.data2 << 7); break;
    }
}

// Renders the piece for frames frames, sending each event at its frame and wrapping at the end.
// Every pass of the loop either renders at least one frame or wraps to frame 0, and a loop is at
// least kMinLoopFrames long, so it always ends.
void MusicDriver::synth_write(int16_t* out, int frames) {
    while (frames > 0) {
        int64_t next = kMinLoopFrames;
        if (seq_) {
            const auto& evs = seq_->events;
            while (ev_ < evs.size() && evs[ev_].frame <= pos_) send(evs[ev_++]);
            if (pos_ >= seq_->loop_frames) {
                // The end joins the start: release what still sounds, as a fresh pass begins.
                fluid_synth_all_notes_off(synth_, -1);
                pos_ = 0;
                ev_ = 0;
                continue;
            }
            next = ev_ < evs.size() ? evs[ev_].frame : seq_->loop_frames;
        }
        int n = int(std::min<int64_t>(frames, std::max<int64_t>(next - pos_, 1)));
        fluid_synth_write_s16(synth_, n, out, 0, 2, out, 1, 2);
        pos_ += n;
        out += 2 * n;
        frames -= n;
    }
}

void MusicDriver::render_frames(int16_t* out, int frames) {
    while (frames > 0) {
        if (phase_ == Phase::silent) {
            std::memset(out, 0, size_t(frames) * 2 * sizeof(int16_t));
            return;
        }
        int n = frames;
        if (phase_ == Phase::fading)
            n = std::min(n, std::max(1, int(std::ceil(gain_ / gain_step_))));
        synth_write(out, n);
        if (phase_ == Phase::fading) {
            for (int i = 0; i < n; ++i) {
                gain_ = std::max(0.0f, gain_ - gain_step_);
                out[2 * i] = int16_t(std::lround(out[2 * i] * gain_));
                out[2 * i + 1] = int16_t(std::lround(out[2 * i + 1] * gain_));
            }
            if (gain_ <= 0.0f) {
                // Faded out: nothing of the old piece may sound on, nor its channel settings.
                fluid_synth_system_reset(synth_);
                retired_ = std::move(seq_);
                if (next_) begin(std::move(next_));
                else phase_ = Phase::silent;
            }
        }
        out += 2 * n;
        frames -= n;
    }
}

}  // namespace pc98
