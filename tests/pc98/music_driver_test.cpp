#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "music/music_compiler.h"
#include "pc98/music_driver.h"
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
    EXPECT_EQ(err, "quen: no music: the SoundFont 'no-such-soundfont.sf2' cannot be loaded\n");
    EXPECT_FALSE(drv->playing());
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

}  // namespace
