#include "pc98/music_driver.h"

#include <dlfcn.h>
#include <fluidsynth.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "files/bounded_read.h"
#ifndef __EMSCRIPTEN__
#include "pc98/fluidsynth_library.h"
#endif
#include "pc98/soundfont_check.h"
#include "pc98/machine.h"

#ifndef QUEN_DEFAULT_SOUNDFONT
#error "QUEN_DEFAULT_SOUNDFONT must name the default General MIDI SoundFont"
#endif

namespace pc98 {

namespace {
// With samples on demand the synthesizer loads a preset's samples when a channel first takes it,
// rather than the whole SoundFont's at once; the driver has the presets of each piece loaded
// before it plays (pinned), so that no sample is read from the disk while audio is rendered. A
// web page holds the whole SoundFont in its memory anyway.
#ifndef __EMSCRIPTEN__
constexpr bool kSamplesOnDemand = true;
#else
constexpr bool kSamplesOnDemand = false;
#endif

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
#ifndef __EMSCRIPTEN__  // a web page has no OpenMP, and no dynamic linking to look it up with
        set_ = reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
        auto get = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "omp_get_max_threads"));
        if (set_ && get) {
            old_ = get();
            set_(1);
        }
#endif
    }
    ~OneLoaderThread() {
        if (set_ && old_ > 0) set_(old_);
    }

private:
    void (*set_)(int) = nullptr;
    int old_ = 0;
};

std::string thousands(uint64_t n) { return files::with_commas(n); }

std::string clock(double seconds) {
    char s[32];
    int whole = int(seconds + 0.5);
    std::snprintf(s, sizeof s, "%d:%02d", whole / 60, whole % 60);
    return s;
}

std::string track_list(const std::vector<int>& t) {
    std::string s = t.size() == 1 ? "track " : "tracks ";
    for (size_t i = 0; i < t.size(); ++i) s += (i ? (i + 1 == t.size() ? " and " : ", ") : "") + std::to_string(t[i]);
    return s;
}

// What of the file in the buffer does not play as written, in words ("" when it all plays):
// a file longer than the buffer or shorter than its chunks claim (which tracks end early or are
// missing), one with nothing to play (why), or a track that breaks off.
std::string buffer_problem(std::span<const uint8_t> buf, const SmfFile& f, const Machine::OpenedFile* file) {
    size_t avail = file ? size_t(std::min<uint64_t>(file->size, buf.size())) : buf.size();
    bool long_file = file ? file->size > buf.size() : f.header_error.empty() && f.claimed_end > buf.size();
    bool short_file = !long_file && f.header_error.empty() && f.claimed_end > avail;
    std::string head = file ? file->name : "the music";
    if (long_file)
        head += file ? " is " + thousands(file->size) + " bytes, the music buffer holds " + thousands(buf.size())
                     : " claims " + thousands(f.claimed_end) + " bytes, the music buffer holds " + thousands(buf.size());
    else if (short_file && file && file->size > 0)
        head += " is " + thousands(file->size) + " bytes but its chunks claim " + thousands(f.claimed_end);
    if (file && file->size == 0)
        return head + " is empty: " + (f.notes ? "the piece before it, still in the buffer, plays again" : "nothing to play");
    std::string why = unplayable_reason(buf.first(avail), f);
    if (!why.empty()) return head + ": nothing to play: " + why;

    TempoMap tempo(f);
    std::string loop = clock(tempo.seconds(f.end_tick));
    std::vector<std::string> lost;
    for (size_t i = 0; i < f.tracks.size(); ++i) {
        const SmfTrack& t = f.tracks[i];
        std::string n = "track " + std::to_string(i + 1);
        if (t.stop == TrackStop::broken)
            lost.push_back(n + " breaks off at byte " + thousands(t.stop_offset) + " (" + t.broken + "), at " +
                           clock(tempo.seconds(t.end_tick)) + " of the " + loop + " loop");
        else if (t.stop == TrackStop::body_ends && t.offset + 8 + t.claimed > avail)
            lost.push_back(n + " stops at " + clock(tempo.seconds(t.end_tick)) + " of the " + loop + " loop");
    }
    if ((long_file || short_file) && f.tracks.size() < f.declared_tracks) {
        std::vector<int> missing;
        for (size_t i = f.tracks.size(); i < f.declared_tracks; ++i) missing.push_back(int(i + 1));
        std::string m = missing.size() > 3 ? "tracks " + std::to_string(missing.front()) + " to " +
                                                 std::to_string(missing.back())
                                           : track_list(missing);
        lost.push_back(m + " (of " + std::to_string(f.declared_tracks) + ") " + (missing.size() > 1 ? "are" : "is") +
                       " missing");
    }
    if (lost.empty()) return long_file ? head + ": the piece lies within them and plays whole" : "";
    std::string s = head + ": ";
    for (size_t i = 0; i < lost.size(); ++i) s += (i ? "; " : "") + lost[i];
    return s;
}

uint64_t fnv1a(std::span<const uint8_t> b) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t c : b) h = (h ^ c) * 1099511628211ull;
    return h;
}
}  // namespace

MusicDriver::MusicDriver(Machine& m, bool wanted) : m_(m), wanted_(wanted), player_gain_db_(m.config().music_gain_db) {}

double MusicDriver::player_gain_db() const {
    std::lock_guard<std::mutex> lock(load_mutex_);
    return player_gain_db_;
}

void MusicDriver::set_player_gain_db(double db) {
    std::lock_guard<std::mutex> lock(load_mutex_);
    player_gain_db_ = db;
    m_.host().lock_audio();
    limiter_.set_gain(kStagingGain * float(std::pow(10.0, db / 20)));
    m_.host().unlock_audio();
}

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
    if (std::string why; !soundfont_looks_whole(font, why)) {
        absent_reason_ = "the SoundFont '" + files::printable(font, 200) + "' cannot be loaded: " + why;
        std::fprintf(stderr, "quen: no music: %s; the game goes on silent (QUEN_MUSIC=none turns music off)\n",
                     absent_reason_.c_str());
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
    Place p = std::move(pending_);
    pending_ = {};
    if (ok && p.phase != Phase::silent) {
        if (p.seq) pin_presets(*p.seq);
        m_.host().lock_audio();
        take_place(std::move(p));
        m_.host().unlock_audio();
    }
}

bool MusicDriver::load(const std::string& font) {
    quiet_fluidsynth();
    auto fail = [this](std::string why) {
        std::fprintf(stderr, "quen: no music: %s; the game goes on silent (QUEN_MUSIC=none turns music off)\n",
                     why.c_str());
        if (synth_) delete_fluid_synth(synth_);
        if (settings_) delete_fluid_settings(settings_);
        synth_ = nullptr;
        settings_ = nullptr;
        std::lock_guard<std::mutex> lock(load_mutex_);
        absent_reason_ = std::move(why);
        return false;
    };
    settings_ = new_fluid_settings();
#ifndef __EMSCRIPTEN__
    if (!settings_) {
        std::string why = fluidsynth_load_error();
        return fail("the synthesizer cannot be set up" + (why.empty() ? "" : ": " + why));
    }
#endif
    if (!settings_) return fail("the synthesizer cannot be set up");
    // One rendering thread (the host's) is enough; no worker threads, no locked sample memory.
    fluid_settings_setint(settings_, "synth.cpu-cores", 1);
    fluid_settings_setint(settings_, "synth.lock-memory", 0);
    fluid_settings_setnum(settings_, "synth.sample-rate", kSampleRate);
    fluid_settings_setnum(settings_, "synth.gain", 1.0);
    on_demand_ = kSamplesOnDemand && m_.config().music_samples_on_demand;
    if (on_demand_) fluid_settings_setint(settings_, "synth.dynamic-sample-loading", 1);
    synth_ = new_fluid_synth(settings_);
    if (!synth_) return fail("the synthesizer cannot be set up");
    if (std::string why; !soundfont_looks_whole(font, why))
        return fail("the SoundFont '" + files::printable(font, 200) + "' cannot be loaded: " + why);
    int loaded;
    {
        OneLoaderThread one;
        loaded = fluid_synth_sfload(synth_, font.c_str(), 1);
    }
    if (loaded == FLUID_FAILED)
        return fail("the SoundFont '" + files::printable(font, 200) + "' cannot be loaded");
    sfont_id_ = loaded;
    // Reading the SoundFont leaves megabytes of freed working memory behind: give them back.
#ifndef __EMSCRIPTEN__
    malloc_trim(0);
#endif
    {
        std::lock_guard<std::mutex> lock(load_mutex_);
        limiter_.set_gain(kStagingGain * float(std::pow(10.0, player_gain_db_ / 20)));
    }
    if (!m_.host().open_audio(&MusicDriver::render, this)) {
        std::string why = m_.host().audio_error();
        return fail(why.empty() ? "no audio output" : "no audio output: " + files::printable(why, 200));
    }
    audio_open_ = true;
    return true;
}

FarPtr MusicDriver::buffer() const { return FarPtr{kMusicBufferSeg, 0}; }

void MusicDriver::start(uint16_t) {
    if (!present_) return;
    ++start_calls_;
    playing_ = true;
    std::span<const uint8_t> buf{m_.conventional(buffer(), kBufferBytes), kBufferBytes};
    SmfFile file = parse_smf(buf);
    report(buf, file);
    std::unique_ptr<MidiSequence> seq;
    if (auto s = sequence_of(file, kSampleRate)) seq = std::make_unique<MidiSequence>(std::move(*s));
    Place drop0;
    std::unique_ptr<MidiSequence> drop1, drop2;  // freed here, after the locks
    std::lock_guard<std::mutex> lock(load_mutex_);
    if (loading_) {
        drop0 = std::move(pending_);
        pending_ = {};
        if (seq) pending_.phase = Phase::playing;
        pending_.seq = std::move(seq);
        return;
    }
    if (!ready_) return;  // the load failed: silent
    if (seq) pin_presets(*seq);
    m_.host().lock_audio();
    drop1 = std::move(retired_);
    if (phase_ == Phase::silent) {
        if (seq) begin(std::move(seq));
    } else {
        drop2 = std::move(next_);
        next_ = std::move(seq);
        fade_out(kSwitchFadeFrames);
    }
    m_.host().unlock_audio();
}

void MusicDriver::stop(uint8_t al) {
    if (!present_) return;
    ++stop_calls_;
    last_stop_al_ = al;
    playing_ = false;
    Place drop0;
    std::unique_ptr<MidiSequence> drop1, drop2;
    std::lock_guard<std::mutex> lock(load_mutex_);
    if (loading_) {
        drop0 = std::move(pending_);  // nothing sounds yet, so nothing to fade
        pending_ = {};
        return;
    }
    if (!ready_) return;
    m_.host().lock_audio();
    drop1 = std::move(retired_);
    drop2 = std::move(next_);
    if (phase_ != Phase::silent) fade_out(std::max(kSwitchFadeFrames, int(al) * kSampleRate / 64));
    m_.host().unlock_audio();
}

// A fade over frames frames from full gain. One already under way goes on from its present
// gain at whichever slope is the steeper, its own or the new one.
void MusicDriver::fade_out(int frames) {
    int64_t left = int64_t(std::ceil(double(gain_) * frames));
    fade_left_ = std::max<int64_t>(1, phase_ == Phase::fading ? std::min(fade_left_, left) : left);
    phase_ = Phase::fading;
}

// Keeps the samples of the piece's presets loaded, and those of no other piece. A preset the
// SoundFont lacks is replaced as the synthesizer replaces it: a kit by the first kit, a melodic
// program by the same program of bank 0, else by program 0. (What a piece that still fades out
// uses stays loaded while its channels hold it.)
void MusicDriver::pin_presets(const MidiSequence& seq) {
#ifdef __EMSCRIPTEN__
    (void)seq;
#else
    if (!on_demand_ || !synth_) return;
    std::vector<Preset> want;
    for (Preset p : presets_of(seq)) {
        std::vector<Preset> tries{p};
        if (p.bank == kDrumBank) tries.push_back({kDrumBank, 0});
        else tries.insert(tries.end(), {Preset{0, p.program}, Preset{0, 0}});
        for (Preset t : tries) {
            if (std::find(want.begin(), want.end(), t) != want.end()) break;
            bool have = std::find(pinned_.begin(), pinned_.end(), t) != pinned_.end();
            if (have || fluid_synth_pin_preset(synth_, sfont_id_, t.bank, t.program) == FLUID_OK) {
                want.push_back(t);
                break;
            }
        }
    }
    for (Preset p : pinned_)
        if (std::find(want.begin(), want.end(), p) == want.end())
            fluid_synth_unpin_preset(synth_, sfont_id_, p.bank, p.program);
    pinned_ = std::move(want);
#endif
}

// One line on the error stream, once for each file, when what the buffer holds does not play as
// the file was written. The file is the one just read, if one was.
void MusicDriver::report(std::span<const uint8_t> buf, const SmfFile& f) {
    const Machine::OpenedFile& opened = m_.last_opened();
    bool from_file = opened.serial != seen_open_;
    seen_open_ = opened.serial;
    std::string text = buffer_problem(buf, f, from_file ? &opened : nullptr);
    if (text.empty()) return;
    size_t extent = from_file ? opened.size : std::max<size_t>(f.claimed_end, 14);
    std::string key = (from_file ? opened.name + ' ' + std::to_string(opened.size) : std::string("-")) + ' ' +
                      std::to_string(fnv1a(buf.first(std::min(extent, buf.size()))));
    if (!reported_.insert(key).second) return;
    std::fprintf(stderr, "quen: %s\n", text.c_str());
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
    fade_left_ = 0;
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
void MusicDriver::synth_write(float* left, float* right, int frames) {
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
        fluid_synth_write_float(synth_, n, left, 0, 1, right, 0, 1);
        synth_frames_ += n;
        pos_ += n;
        left += n;
        right += n;
        frames -= n;
    }
}

// Lowers the rendered frames along the fade, one step a frame.
void MusicDriver::fade(int frames) {
    // A straight line from the present gain to 0 at the fade's last frame, counted in frames so
    // that the fade lasts exactly its length and its last frame is 0.
    for (int i = 0; i < frames; ++i) {
        gain_ -= gain_ / float(fade_left_--);
        left_[i] *= gain_;
        right_[i] *= gain_;
    }
}

// The rendered frames to 16-bit samples: through the limiter, or (for measurements) as the
// synthesizer made them, clipped at full scale.
void MusicDriver::output(int16_t* out, int frames) {
    if (m_.config().music_output_stage) return limiter_.process(left_, right_, out, frames);
    for (int i = 0; i < frames; ++i) {
        out[2 * i] = int16_t(std::lround(std::clamp(left_[i] * 32768.0f, -32768.0f, 32767.0f)));
        out[2 * i + 1] = int16_t(std::lround(std::clamp(right_[i] * 32768.0f, -32768.0f, 32767.0f)));
    }
}

void MusicDriver::render_frames(int16_t* out, int frames) {
    while (frames > 0) {
        if (phase_ == Phase::silent) {
            std::memset(out, 0, size_t(frames) * 2 * sizeof(int16_t));
            return;
        }
        int n = std::min(frames, kBlock);
        if (phase_ == Phase::fading) n = int(std::min<int64_t>(n, fade_left_));
        synth_write(left_, right_, n);
        if (phase_ == Phase::fading) fade(n);
        output(out, n);
        if (phase_ == Phase::fading && fade_left_ == 0) {
            // Faded out: nothing of the old piece may sound on, nor its channel settings.
            fluid_synth_system_reset(synth_);
            retired_ = std::move(seq_);
            if (next_) {
                begin(std::move(next_));
            } else {
                phase_ = Phase::silent;
                limiter_.reset();  // what is left in its delay line has faded to nothing
            }
        }
        out += 2 * n;
        frames -= n;
    }
}

}  // namespace pc98

// ---- Saved states ------------------------------------------------------------------------------

namespace pc98 {

namespace {
void put_sequence(StateWriter& w, const MidiSequence* s) {
    w.put(s != nullptr);
    if (!s) return;
    w.fields(s->loop_frames, s->notes, uint32_t(s->events.size()));
    for (const MidiEvent& e : s->events) w.fields(e.frame, e.status, e.data1, e.data2);
}

std::unique_ptr<MidiSequence> get_sequence(StateReader& r) {
    if (!r.get<bool>()) return nullptr;
    auto s = std::make_unique<MidiSequence>();
    s->loop_frames = r.get_in<int64_t>(kMinLoopFrames, int64_t(1) << 40, "a piece's length in frames");
    r.get(s->notes);
    // Each event takes 11 bytes in the state: a count beyond what is left is a damaged one.
    uint32_t n = r.get_in<uint32_t>(0, uint32_t(std::min<size_t>(r.left() / 11, 1u << 24)), "a piece's count of events");
    s->events.resize(n);
    int64_t last = 0;
    for (MidiEvent& e : s->events) {
        r.fields(e.frame, e.status, e.data1, e.data2);
        if (e.frame < last || e.frame > s->loop_frames || e.status < 0x80 || e.status > 0xEF || e.data1 > 0x7F ||
            e.data2 > 0x7F)
            throw StateError("a piece's events are out of order or not channel messages");
        last = e.frame;
    }
    return s;
}
}  // namespace

void MusicDriver::save(StateWriter& w) const {
    std::lock_guard<std::mutex> lock(load_mutex_);
    if (loading_) {
        // Nothing sounds yet: the music is what will play once the load is over.
        const Place& p = pending_;
        w.fields(present_, playing_, start_calls_, stop_calls_, last_stop_al_, uint8_t(p.phase), p.pos, p.ev, p.gain,
                 p.fade_left, p.synth_frames);
        put_sequence(w, p.seq.get());
        put_sequence(w, p.next.get());
        return;
    }
    m_.host().lock_audio();
    w.fields(present_, playing_, start_calls_, stop_calls_, last_stop_al_, uint8_t(phase_), pos_, uint64_t(ev_), gain_, fade_left_,
             synth_frames_);
    put_sequence(w, seq_.get());
    put_sequence(w, next_.get());
    m_.host().unlock_audio();
}

void MusicDriver::load(StateReader& r, bool keep) {
    bool was_present = r.get<bool>();
    Place p;
    p.from_state = true;
    bool playing = r.get<bool>();
    int start_calls = r.get<int>(), stop_calls = r.get<int>();
    uint8_t stop_al = r.get<uint8_t>();
    p.phase = Phase(r.get_in<uint8_t>(0, 2, "the music's phase"));
    r.get(p.pos);
    r.get(p.ev);
    r.get(p.gain);
    r.get(p.fade_left);
    r.get(p.synth_frames);
    p.seq = get_sequence(r);
    p.next = get_sequence(r);
    if (!(p.gain >= 0.0f && p.gain <= 1.0f) || p.fade_left < 0 || (p.phase == Phase::fading && p.fade_left == 0) ||
        (p.phase != Phase::silent && !p.seq) ||
        (p.seq && (p.pos < 0 || p.pos > p.seq->loop_frames || p.ev > p.seq->events.size())))
        throw StateError("the music's position does not fit its piece");
    // A machine without music, or a state saved without it: the driver stays as it is.
    if (!present_ || !was_present || keep) return;

    Place drop;
    std::lock_guard<std::mutex> lock(load_mutex_);
    playing_ = playing;
    start_calls_ = start_calls;
    stop_calls_ = stop_calls;
    last_stop_al_ = stop_al;
    if (loading_) {
        // The synthesizer is still being loaded: the state's music plays from its place once it is.
        drop = std::move(pending_);
        pending_ = std::move(p);
        return;
    }
    if (!ready_) return;  // the load failed: silent
    if (p.seq) pin_presets(*p.seq);
    m_.host().lock_audio();
    take_place(std::move(p));
    m_.host().unlock_audio();
}

void MusicDriver::take_place(Place p) {
    if (!p.from_state) {
        if (p.seq) begin(std::move(p.seq));
        return;
    }
    // What is replaced is freed by the program thread, never the audio thread: retired_ takes it.
    retired_ = std::move(seq_);
    next_.reset();
    seq_ = std::move(p.seq);
    next_ = std::move(p.next);
    fluid_synth_system_reset(synth_);
    limiter_.reset();
    phase_ = p.phase;
    gain_ = p.gain;
    fade_left_ = p.fade_left;
    if (phase_ == Phase::silent) {
        pos_ = 0;
        ev_ = 0;
        return;
    }
    // Re-seek: the settings the piece made before the warm-up, then the warm-up rendered.
    const int64_t pos = p.pos;
    int64_t warm = std::max<int64_t>(0, pos - kSeekWarmFrames);
    // The synthesizer works in blocks of its own and starts a message at the next one: its
    // place in its block must be the saved one, or every note would come a little early or
    // late. Frames of silence before the warm-up put it there.
    int64_t lead = ((p.synth_frames - synth_frames_ - (pos - warm)) % kSynthBlock + kSynthBlock) % kSynthBlock;
    if (lead > 0) {
        fluid_synth_write_float(synth_, int(lead), left_, 0, 1, right_, 0, 1);
        synth_frames_ += lead;
    }
    const auto& evs = seq_->events;
    size_t i = 0;
    for (; i < evs.size() && evs[i].frame < warm; ++i)
        if ((evs[i].status >> 4) != 0x8 && (evs[i].status >> 4) != 0x9) send(evs[i]);
    pos_ = warm;
    ev_ = i;
    int16_t scratch[2 * kBlock];
    while (pos_ < pos) {
        int n = int(std::min<int64_t>(kBlock, pos - pos_));
        synth_write(left_, right_, n);
        for (int k = 0; k < n; ++k) left_[k] *= gain_, right_[k] *= gain_;
        output(scratch, n);
    }
    pos_ = pos;
    ev_ = size_t(p.ev);
}

}  // namespace pc98
