#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "host/headless_host.h"
#include "music/music_compiler.h"
#include "pc98/music_driver.h"
#include "pc98/soundfont_check.h"
#include "support/machine_rig.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kRate = pc98::MusicDriver::kSampleRate;

// A piece of one bar at 120 a minute (two seconds): a short chord, then rests.
const char* kPing = "tempo 120\npart a channel 1 program 0\nv110 q50 o4 [ceg]8 r8 r2. |\n";
// Strings that hold for the whole bar.
const char* kHold = "tempo 120\npart a channel 1 program 48\nv60 q100 o4 [ceg]1 |\n";

class MusicDriverTest : public testing_support::MachineTest {
protected:
    void up(pc98::MachineConfig cfg = {}) {
        boot(cfg);
        host->audio_tap = [this](std::span<const int16_t> s) { audio.insert(audio.end(), s.begin(), s.end()); };
        drv = &m->music();
    }
    void load(const Bytes& b) {
        uint8_t* buf = m->conventional(drv->buffer(), pc98::MusicDriver::kBufferBytes);
        std::fill(buf, buf + pc98::MusicDriver::kBufferBytes, uint8_t(0));
        std::copy(b.begin(), b.begin() + std::min<size_t>(b.size(), pc98::MusicDriver::kBufferBytes), buf);
    }
    // Lets seconds of machine time pass; returns the frames rendered meanwhile (both channels).
    std::vector<int16_t> run(double seconds) {
        size_t from = audio.size();
        host->run_frames(*m, int(std::ceil(seconds * 56.42)));
        return {audio.begin() + long(from), audio.end()};
    }
    static double rms(const std::vector<int16_t>& s, size_t from = 0, size_t to = ~size_t(0)) {
        to = std::min(to, s.size());
        double sum = 0;
        for (size_t i = from; i < to; ++i) sum += double(s[i]) * s[i];
        return to > from ? std::sqrt(sum / double(to - from)) : 0;
    }
    static size_t at(double seconds) { return size_t(seconds * kRate) * 2; }
    std::vector<int16_t> audio;
    pc98::MusicDriver* drv = nullptr;
};

TEST_F(MusicDriverTest, LoadsNothingBeforeTheProbeAndIsPresentAfterIt) {
    up();
    EXPECT_FALSE(drv->present());
    EXPECT_EQ(drv->presence(), 1);
    EXPECT_TRUE(drv->present());
    EXPECT_EQ(drv->absent_reason(), "");
}

TEST_F(MusicDriverTest, AbsentWithoutItsSoundFontSaysSoOnce) {
    pc98::MachineConfig cfg;
    cfg.soundfont = "no-such-soundfont.sf2";
    up(cfg);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(drv->presence(), 0);
    EXPECT_EQ(drv->presence(), 0);
    drv->start(0);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "quen: no music: the SoundFont 'no-such-soundfont.sf2' cannot be loaded: no such file; the game "
                   "goes on silent (QUEN_MUSIC=none turns music off)\n");
    EXPECT_FALSE(drv->playing());
}

// Without an audio device the driver is absent, and the message carries the audio system's reason.
TEST(MusicDriverAudioTest, NoAudioOutputSaysTheAudioSystemsReason) {
    struct NoAudio : host::HeadlessHost {
        NoAudio() : HeadlessHost(nullptr, "") {}
        bool open_audio(AudioRender, void*) override { return false; }
        std::string audio_error() const override { return "ALSA: no sound card\x1b[0m"; }
    } h;
    pc98::Machine m(h, pc98::MachineConfig{});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(m.music().presence(), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "quen: no music: no audio output: ALSA: no sound card\\x1B[0m; the game goes on silent "
              "(QUEN_MUSIC=none turns music off)\n");
}

// A file the synthesizer library would choke on is refused before it sees it: its own complaints
// (assertions on the error stream) never come, only our one line with the cause; a FIFO does not
// block.
TEST(SoundFontCheckTest, RefusesWhatIsNoWholeSoundFont) {
    namespace fs = std::filesystem;
    fs::path dir = fs::path(::testing::TempDir()) / ("quen-sf-" + std::to_string(getpid()));
    fs::create_directories(dir);
    auto file = [&](const char* name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return (dir / name).string();
    };
    auto le = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto list = [&](const char* type, size_t body) { return "LIST" + le(uint32_t(4 + body)) + type + std::string(body, 'x'); };
    std::string parts = list("INFO", 6) + list("sdta", 10) + list("pdta", 4);
    std::string whole = "RIFF" + le(uint32_t(4 + parts.size())) + "sfbk" + parts;
    ASSERT_EQ(mkfifo((dir / "fifo.sf2").c_str(), 0600), 0);
    struct Case {
        std::string path, why;
    } cases[] = {
        {file("whole.sf2", whole), ""},
        {(dir / "fifo.sf2").string(), "a FIFO, not a regular file"},
        {dir.string(), "a folder, not a regular file"},
        {"/dev/zero", "a character device, not a regular file"},
        {file("empty.sf2", ""), "not a SoundFont 2 file"},
        {file("wave.sf2", "RIFF" + le(4) + "WAVE"), "not a SoundFont 2 file"},
        {file("cut.sf2", whole.substr(0, whole.size() - 7)), "cut short (" + std::to_string(whole.size() - 7) +
                                                                  " of its " + std::to_string(whole.size()) + " bytes)"},
        {file("lacks.sf2", "RIFF" + le(uint32_t(4 + list("INFO", 6).size())) + "sfbk" + list("INFO", 6)),
         "damaged (it lacks its INFO, sdta or pdta part)"},
        {file("overrun.sf2", "RIFF" + le(16) + "sfbk" + "LIST" + le(1000) + "INFO"),
         "damaged (a chunk runs past the end of the file)"},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(pc98::soundfont_looks_whole(c.path, why), c.why.empty()) << c.path;
        EXPECT_EQ(why, c.why) << c.path;
    }
    std::string why;
    EXPECT_TRUE(pc98::soundfont_looks_whole(QUEN_DEFAULT_SOUNDFONT, why)) << why;  // the real one
    fs::remove_all(dir);
}

TEST_F(MusicDriverTest, NotWantedIsAbsentSilently) {
    pc98::MachineConfig cfg;
    cfg.music = false;
    up(cfg);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(drv->presence(), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    drv->start(0);
    EXPECT_TRUE(run(0.2).empty());  // no audio output was opened
}

TEST_F(MusicDriverTest, SoundsAfterStartAndFadesToSilenceAfterStop) {
    up();
    ASSERT_EQ(drv->presence(), 1);
    EXPECT_EQ(rms(run(0.2)), 0.0);  // nothing started yet
    load(music::compile_music(kHold));
    drv->start(0);
    auto playing = run(1.0);
    EXPECT_GT(rms(playing, at(0.1)), 300.0);

    drv->stop(0x10);
    auto after = run(1.0);
    // A quarter second of fade, not a cut: still sounding at first, quieter toward its end...
    double early = rms(after, 0, at(0.05)), late = rms(after, at(0.18), at(0.24));
    EXPECT_GT(early, 100.0);
    EXPECT_LT(late, early / 3);
    // ...with no step larger than the music's own, and silence once it is over.
    int worst_step = 0, play_step = 0;
    for (size_t i = 2; i < at(0.25) && i < after.size(); ++i) worst_step = std::max(worst_step, std::abs(after[i] - after[i - 2]));
    for (size_t i = 2; i < playing.size(); ++i) play_step = std::max(play_step, std::abs(playing[i] - playing[i - 2]));
    EXPECT_LE(worst_step, play_step);
    EXPECT_TRUE(std::all_of(after.begin() + long(at(0.26)), after.end(), [](int16_t v) { return v == 0; }));
    EXPECT_FALSE(drv->playing());
}

TEST_F(MusicDriverTest, LoopsFromItsEndToItsStart) {
    up();
    ASSERT_EQ(drv->presence(), 1);
    load(music::compile_music(kPing));
    drv->start(0);
    auto s = run(4.6);
    // The chord at 0 s, 2 s and 4 s; between them only its fading tail.
    for (double t : {0.0, 2.0, 4.0}) {
        SCOPED_TRACE(t);
        double onset = rms(s, at(t + 0.01), at(t + 0.2));
        double before = t > 0 ? rms(s, at(t - 0.3), at(t - 0.05)) : 0;
        EXPECT_GT(onset, 300.0);
        EXPECT_GT(onset, 3 * before);
    }
}

TEST_F(MusicDriverTest, StartReplacesWhatPlays) {
    up();
    ASSERT_EQ(drv->presence(), 1);
    load(music::compile_music(kHold));
    drv->start(0);
    run(0.5);
    load(Bytes{'M', 'T', 'h', 'd'});  // nothing to play: the old piece must still go
    drv->start(0);
    auto s = run(0.5);
    EXPECT_TRUE(std::all_of(s.begin() + long(at(0.05)), s.end(), [](int16_t v) { return v == 0; }));
    load(music::compile_music(kPing));
    drv->start(0);
    EXPECT_GT(rms(run(0.3)), 300.0);
}

TEST_F(MusicDriverTest, BrokenAndCutBuffersNeitherCrashNorHang) {
    up();
    ASSERT_EQ(drv->presence(), 1);
    Bytes piece = music::compile_music(kHold);
    std::vector<Bytes> buffers;
    for (size_t cut : {size_t(0), size_t(13), size_t(14), size_t(22), size_t(30), piece.size() / 2, piece.size() - 1})
        buffers.emplace_back(piece.begin(), piece.begin() + long(cut));
    Bytes bad_len = piece;
    bad_len[18] = 0xFF;  // the first track says it is far longer than the buffer
    buffers.push_back(bad_len);
    Bytes zero_time = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0, 8,
                       0x00, 0x90, 0x3C, 0x64, 0x00, 0xFF, 0x2F, 0x00};
    buffers.push_back(zero_time);
    for (const Bytes& b : buffers) {
        load(b);
        drv->start(0);
        run(0.3);
    }
    // A file that fills the buffer and goes on past it: what lies in the buffer plays.
    Bytes big = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0x80, 0};
    while (big.size() < 20000) big.insert(big.end(), {0x00, 0x90, 0x3C, 0x50, 0x30, 0x80, 0x3C, 0x00});
    load(big);
    drv->start(0);
    EXPECT_GT(rms(run(0.5)), 100.0);
    drv->stop(0x10);
    run(0.5);
}

// ---- Loading in the background (the window host) ---------------------------------------------

// A host in real time whose audio output is pulled by the test. The driver opens the output last
// in its load, so holding open_audio back holds the end of the load until the test lets it go.
class BackgroundHost : public pc98::Host {
public:
    pc98::Nanos now() override { return {}; }
    void wait_until(pc98::Nanos) override {}
    void idle(pc98::Machine&) override {}
    bool loads_in_background() const override { return true; }
    bool open_audio(AudioRender render, void* ctx) override {
        std::unique_lock<std::mutex> lock(gate_mutex_);
        gate_.wait(lock, [this] { return let_go_; });
        std::lock_guard<std::mutex> audio(audio_mutex_);
        render_ = render;
        ctx_ = ctx;
        ++opened_;
        return true;
    }
    void close_audio() override {
        std::lock_guard<std::mutex> audio(audio_mutex_);
        render_ = nullptr;
    }
    void lock_audio() override { audio_mutex_.lock(); }
    void unlock_audio() override { audio_mutex_.unlock(); }

    void let_load_end() {
        std::lock_guard<std::mutex> lock(gate_mutex_);
        let_go_ = true;
        gate_.notify_all();
    }
    int opened() {
        std::lock_guard<std::mutex> audio(audio_mutex_);
        return opened_;
    }
    // What the audio thread would get for seconds of output (silence while no output is open).
    std::vector<int16_t> pull(double seconds) {
        std::vector<int16_t> out(size_t(seconds * kRate) * 2, 0);
        std::lock_guard<std::mutex> audio(audio_mutex_);
        for (size_t at = 0; render_ && at < out.size(); at += 2048)
            render_(ctx_, out.data() + at, int(std::min<size_t>(2048, out.size() - at) / 2));
        return out;
    }

private:
    std::mutex gate_mutex_, audio_mutex_;
    std::condition_variable gate_;
    bool let_go_ = false;
    AudioRender render_ = nullptr;
    void* ctx_ = nullptr;
    int opened_ = 0;
};

class MusicDriverBackgroundTest : public ::testing::Test {
protected:
    void up(pc98::MachineConfig cfg = {}) {
        m = std::make_unique<pc98::Machine>(*host, cfg);
        drv = &m->music();
    }
    void TearDown() override {
        host->let_load_end();  // a load still held back must end before the driver goes
        m.reset();
    }
    void load(const Bytes& b) {
        uint8_t* buf = m->conventional(drv->buffer(), pc98::MusicDriver::kBufferBytes);
        std::fill(buf, buf + pc98::MusicDriver::kBufferBytes, uint8_t(0));
        std::copy(b.begin(), b.end(), buf);
    }
    static double rms(const std::vector<int16_t>& s) {
        double sum = 0;
        for (int16_t v : s) sum += double(v) * v;
        return s.empty() ? 0 : std::sqrt(sum / double(s.size()));
    }
    std::unique_ptr<BackgroundHost> host = std::make_unique<BackgroundHost>();
    std::unique_ptr<pc98::Machine> m;
    pc98::MusicDriver* drv = nullptr;
};

// The probe, a start and a stop all return while the load is held back; what was started last
// plays once the load is over, and nothing does when it was stopped.
TEST_F(MusicDriverBackgroundTest, StartsWhileLoadingPlayOnceReady) {
    for (bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped before the load ended" : "started before the load ended");
        TearDown();
        host = std::make_unique<BackgroundHost>();
        up();
        EXPECT_EQ(drv->presence(), 1);
        load(music::compile_music(kPing));
        drv->start(0);
        load(music::compile_music(kHold));
        drv->start(0);
        if (stopped) drv->stop(0x10);
        EXPECT_EQ(drv->playing(), !stopped);
        EXPECT_EQ(rms(host->pull(0.1)), 0.0);  // no output yet
        host->let_load_end();
        drv->finish_loading();
        EXPECT_EQ(host->opened(), 1);
        auto s = host->pull(1.0);
        if (stopped) EXPECT_EQ(rms(s), 0.0);
        else EXPECT_GT(rms(s), 300.0);
        EXPECT_EQ(drv->absent_reason(), "");
        // Once loaded the driver works as ever.
        drv->stop(0);
        host->pull(0.1);
        drv->start(0);
        EXPECT_GT(rms(host->pull(0.5)), 300.0);
    }
}

// Alt+L at the title while the SoundFont loads: a state saved while a piece played, loaded before
// the load is over. The state's piece plays once it is, from the state's place, exactly as when
// the state is loaded after the load; a state saved meanwhile holds that music.
TEST_F(MusicDriverBackgroundTest, AStateLoadedWhileLoadingPlaysItsOwnMusic) {
    const char* kScale = "tempo 120\npart a channel 1 program 0\nv100 q60 o4 c8 d8 e8 f8 g8 f8 e8 d8 |\n";
    up();
    ASSERT_EQ(drv->presence(), 1);
    host->let_load_end();
    drv->finish_loading();
    load(music::compile_music(kScale));
    drv->start(0);
    host->pull(1.3);
    pc98::StateWriter w;
    drv->save(w);
    const std::vector<uint8_t> state = w.data();

    struct Heard {
        std::vector<int16_t> audio;
        std::vector<uint8_t> saved_while_loading;
    };
    auto load_state = [&](bool while_loading) {
        TearDown();
        host = std::make_unique<BackgroundHost>();
        up();
        EXPECT_EQ(drv->presence(), 1);
        load(music::compile_music(kHold));  // the title's music, started while the load goes on
        drv->start(0);
        if (!while_loading) {
            host->let_load_end();
            drv->finish_loading();
        }
        pc98::StateReader r(state);
        drv->load(r);
        Heard h;
        if (while_loading) {
            pc98::StateWriter again;
            drv->save(again);
            h.saved_while_loading = again.data();
            EXPECT_EQ(host->opened(), 0);  // still loading
        }
        host->let_load_end();
        drv->finish_loading();
        h.audio = host->pull(1.0);
        return h;
    };
    Heard after = load_state(false), during = load_state(true);
    EXPECT_EQ(during.saved_while_loading, state);
    EXPECT_GT(rms(during.audio), 300.0);
    EXPECT_TRUE(during.audio == after.audio) << "the music after the load is not the state's";
}

// A SoundFont that is not there, is no SoundFont or is cut short makes the driver absent at once,
// before the synthesizer sees it: the one "no music" line with the cause, and calls do nothing.
TEST_F(MusicDriverBackgroundTest, FailedLoadsSayNoMusicOnceAndStaySilent) {
    auto dir = std::filesystem::temp_directory_path();
    std::string text = (dir / "quen-text.sf2").string(), cut = (dir / "quen-cut.sf2").string();
    using namespace std::string_literals;
    for (auto [path, body] : {std::pair{text, "this is no SoundFont at all"s},
                              std::pair{cut, "RIFF\x04\x01\0\0sfbkLIST\x10\0\0\0INFO"s}}) {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(body.data(), 1, body.size(), f);
        std::fclose(f);
    }
    struct Case { std::string font; uint8_t presence; std::string why; };
    for (const Case& c : {Case{"no-such-soundfont.sf2", 0, "no such file"}, Case{text, 0, "not a SoundFont 2 file"},
                          Case{cut, 0, "cut short (24 of its 268 bytes)"}}) {
        SCOPED_TRACE(c.font);
        pc98::MachineConfig cfg;
        cfg.soundfont = c.font;
        ::testing::internal::CaptureStderr();
        up(cfg);
        EXPECT_EQ(drv->presence(), c.presence);
        load(music::compile_music(kHold));
        drv->start(0);
        drv->finish_loading();
        drv->start(0);
        drv->stop(0x10);
        EXPECT_EQ(drv->presence(), c.presence);
        std::string reason = "the SoundFont '" + c.font + "' cannot be loaded: " + c.why;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "quen: no music: " + reason + "; the game goes on silent (QUEN_MUSIC=none turns music off)\n");
        EXPECT_EQ(drv->absent_reason(), reason);
        EXPECT_EQ(host->opened(), 0);
        EXPECT_EQ(rms(host->pull(0.2)), 0.0);
        m.reset();
    }
    std::filesystem::remove(text);
    std::filesystem::remove(cut);
}

// A state saved while a piece plays, loaded into a fresh machine: the music goes on from the saved
// point without a gap or a restart, and after the re-seek's warm-up it is the same sound.
TEST_F(MusicDriverTest, ALoadedStateGoesOnWhereTheMusicWas) {
    const char* kScale = "tempo 120\npart a channel 1 program 0\nv100 q60 o4 c8 d8 e8 f8 g8 f8 e8 d8 |\n";
    up();
    ASSERT_EQ(drv->presence(), 1);
    load(music::compile_music(kScale));
    drv->start(0);
    run(3.3);  // within the second pass of the two-second loop
    pc98::StateWriter w;
    m->save_machine(w);
    std::vector<uint8_t> state = w.data();
    auto went_on = run(1.5);

    audio.clear();
    up();
    ASSERT_EQ(drv->presence(), 1);
    pc98::StateReader r(state);
    m->load_machine(r);
    EXPECT_TRUE(drv->playing());
    auto resumed = run(1.5);
    ASSERT_GE(resumed.size(), at(1.4));
    ASSERT_GE(went_on.size(), at(1.4));
    // No gap: sound from the first block on.
    EXPECT_GT(rms(resumed, 0, at(0.05)), 300.0);
    // The same music, in step to the frame: what differs (the older notes' tails, the reverb)
    // lies 60 dB below it.
    std::vector<int16_t> diff(at(1.4));
    for (size_t i = 0; i < diff.size(); ++i) diff[i] = int16_t(std::clamp(went_on[i] - resumed[i], -32768, 32767));
    double music = rms(went_on, 0, at(1.4)), error = rms(diff);
    EXPECT_LT(error, music / 1000) << "music " << music << ", difference " << error;
}

// Samples loaded by preset, as the window's driver loads them: each piece sounds as with the whole
// SoundFont loaded, the next piece too (its presets loaded when it starts, the last one's let go),
// and a piece restored from a state. FluidSynth plays a sample it loaded alone a little
// differently (its end: here a few per cent of the music, a tenth of one in the demo's pieces);
// an instrument left silent or taken for another would differ by far more than a tenth.
TEST_F(MusicDriverTest, SamplesOnDemandSoundAsTheWholeSoundFontPieceAfterPiece) {
    const char* kBand = "tempo 120\npart a channel 1 program 71\nv100 q80 o5 c4 e4 g4 e4 |\n"
                        "part b channel 2 program 12\nv90 q60 o4 [ceg]2 [dfa]2 |\n"
                        "part d channel 10 program 0\nv100 q30 o2 c8 r8 f+8 r8 d8 r8 f+8 r8 |\n";
    const char* kOther = "tempo 120\npart a channel 3 program 40\nv100 q90 o4 e2 g2 |\n"
                         "part b channel 4 program 32\nv100 q90 o2 c2 g2 |\n";
    struct Played {
        std::vector<int16_t> band, other, restored;
    };
    auto play = [&](bool on_demand) {
        pc98::MachineConfig cfg;
        cfg.music_samples_on_demand = on_demand;
        up(cfg);
        Played p;
        if (drv->presence() != 1) return p;
        load(music::compile_music(kBand));
        drv->start(0);
        p.band = run(1.5);
        pc98::StateWriter w;
        m->save_machine(w);
        load(music::compile_music(kOther));
        drv->start(0);
        p.other = run(1.5);
        audio.clear();
        up(cfg);
        if (drv->presence() != 1) return p;
        pc98::StateReader r(w.data());
        m->load_machine(r);
        p.restored = run(1.0);
        return p;
    };
    const Played whole = play(false), demand = play(true);
    auto alike = [](const std::vector<int16_t>& a, const std::vector<int16_t>& b, const char* what) {
        SCOPED_TRACE(what);
        ASSERT_GE(a.size(), at(0.9));
        ASSERT_EQ(a.size(), b.size());
        std::vector<int16_t> diff(a.size());
        for (size_t i = 0; i < a.size(); ++i) diff[i] = int16_t(std::clamp(a[i] - b[i], -32768, 32767));
        const double music = rms(a), error = rms(diff);
        EXPECT_GT(music, 300.0);
        EXPECT_LT(error, music / 10) << "music " << music << ", difference " << error;
    };
    alike(whole.band, demand.band, "the first piece");
    alike(whole.other, demand.other, "the next piece");
    alike(whole.restored, demand.restored, "the first piece from a state");
}

}  // namespace
