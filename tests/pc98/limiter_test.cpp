// The music's output stage: no sample past the ceiling, whatever comes in; below the ceiling the
// signal passes unchanged; and the player's gain setting.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "host/host_env.h"
#include "music/music_compiler.h"
#include "pc98/limiter.h"
#include "pc98/music_driver.h"
#include "support/player_fixture.h"

namespace {

constexpr int kRate = 44100;
const int kCeiling16 = int(std::lround(pc98::PeakLimiter::kCeiling * 32767));

// Runs a signal through the limiter in blocks of the given size.
std::vector<int16_t> limit(pc98::PeakLimiter& lim, const std::vector<float>& l, const std::vector<float>& r, int block) {
    std::vector<int16_t> out(l.size() * 2);
    for (size_t at = 0; at < l.size(); at += size_t(block)) {
        int n = int(std::min<size_t>(size_t(block), l.size() - at));
        lim.process(l.data() + at, r.data() + at, out.data() + 2 * at, n);
    }
    return out;
}

TEST(PeakLimiter, NothingPassesTheCeilingWhateverComesIn) {
    // Bursts of noise and square waves up to 60 times full scale, silence, single spikes, a
    // value that is not a number: in blocks of 1, 7 and 512 frames.
    std::mt19937 rng(11);
    std::vector<float> l(size_t(kRate) * 3), r(l.size());
    for (size_t i = 0; i < l.size(); ++i) {
        size_t section = i / 4410;
        float amp = section % 3 == 0 ? 0.0f : float(section % 7) * 10.0f;
        float noise = std::uniform_real_distribution<float>(-1, 1)(rng);
        l[i] = section % 2 ? amp * noise : amp * (i % 50 < 25 ? 1.0f : -1.0f);
        r[i] = i % 997 == 0 ? 80.0f : l[i] * 0.5f;
    }
    l[1000] = std::nanf("");
    for (int block : {1, 7, 512}) {
        SCOPED_TRACE(block);
        pc98::PeakLimiter lim(kRate);
        auto out = limit(lim, l, r, block);
        int peak = 0;
        for (int16_t v : out) peak = std::max(peak, std::abs(int(v)));
        EXPECT_LE(peak, kCeiling16);
        EXPECT_GT(peak, kCeiling16 - 2);  // it limits, it does not mute
        static std::vector<int16_t> first;
        if (block == 1) first = out;
        else EXPECT_TRUE(out == first) << "depends on the block size";
    }
}

TEST(PeakLimiter, BelowTheCeilingTheSignalPassesUnchanged) {
    pc98::PeakLimiter lim(kRate);
    lim.set_gain(0.5f);
    std::vector<float> l(20000), r(20000);
    for (size_t i = 0; i < l.size(); ++i) {
        l[i] = 1.7f * float(std::sin(double(i) * 0.05));  // 0.85 after the gain: just below
        r[i] = -0.9f * float(std::sin(double(i) * 0.011));
    }
    auto out = limit(lim, l, r, 300);
    int d = lim.latency();
    for (size_t i = 0; i < l.size(); ++i) {
        int16_t wl = i < size_t(d) ? 0 : int16_t(std::lround(l[i - size_t(d)] * 0.5f * 32767.0f));
        int16_t wr = i < size_t(d) ? 0 : int16_t(std::lround(r[i - size_t(d)] * 0.5f * 32767.0f));
        ASSERT_EQ(out[2 * i], wl) << i;
        ASSERT_EQ(out[2 * i + 1], wr) << i;
    }
}

class MusicOutputTest : public testing_support::PlayerTest {
protected:
    // Seconds of the piece through the driver; the largest sample and the samples at full scale.
    std::vector<int16_t> play(const std::vector<uint8_t>& piece, double seconds, pc98::MachineConfig cfg = {}) {
        boot("", cfg);
        EXPECT_EQ(m->music().presence(), 1);
        std::copy(piece.begin(), piece.end(), m->conventional(m->music().buffer(), piece.size()));
        m->music().start(0);
        std::vector<int16_t> out(size_t(seconds * kRate) * 2);
        for (size_t at = 0; at < out.size(); at += 2 * 2048)
            pc98::MusicDriver::render(&m->music(), out.data() + at, int(std::min<size_t>(2048, (out.size() - at) / 2)));
        return out;
    }
    static int peak(const std::vector<int16_t>& s) {
        int p = 0;
        for (int16_t v : s) p = std::max(p, std::abs(int(v)));
        return p;
    }
    static double rms(const std::vector<int16_t>& s) {
        double sum = 0;
        for (int16_t v : s) sum += double(v) * v;
        return std::sqrt(sum / double(s.size()));
    }
};

// Sixteen channels of loud brass, leads and drums at full velocity, chords of six notes struck
// together again and again: far past full scale at the synthesizer's output.
std::vector<uint8_t> worst_case() {
    std::string src = "tempo 150\n";
    const int programs[] = {61, 62, 81, 80, 30, 29, 56, 57, 63, 87, 84, 38, 19, 16, 48};
    int ch = 1;
    for (int p : programs) {
        if (ch == 10) ++ch;
        src += "part p" + std::to_string(ch) + " channel " + std::to_string(ch) + " program " + std::to_string(p) +
               " volume 127 reverb 127 chorus 127\nv127 q100 (o3 [cegb>dg]4 [dfa>ceg]4 <[ceg>ceg]2)4\n";
        ++ch;
    }
    src += "part drums channel 10 volume 127\nv127 (n36,16 n38,16 n49,16 n57,16)16\n";
    return music::compile_music(src);
}

TEST_F(MusicOutputTest, ManyLoudNotesAtOnceNeverClip) {
    auto piece = worst_case();
    auto raw = play(piece, 4.0, [] {
        pc98::MachineConfig c;
        c.music_output_stage = false;
        return c;
    }());
    int raw_clipped = 0;
    for (int16_t v : raw) raw_clipped += v >= 32767 || v <= -32768;
    ASSERT_GT(raw_clipped, 1000) << "not a worst case: the synthesizer alone does not clip";

    for (double gain : {0.0, 12.0}) {
        SCOPED_TRACE(gain);
        pc98::MachineConfig c;
        c.music_gain_db = gain;
        auto out = play(piece, 4.0, c);
        EXPECT_LE(peak(out), kCeiling16);
        EXPECT_GT(rms(out), 3000.0);
    }
}

TEST_F(MusicOutputTest, TheGainSettingScalesTheMusic) {
    // A soft piece, far below the ceiling even 6 dB up: the level follows the setting exactly.
    auto piece = music::compile_music("tempo 120\npart a channel 1 program 0 volume 60\nv50 (o4 c4 e4 g4 e4 |)2\n");
    auto base = play(piece, 3.0);
    pc98::MachineConfig up;
    up.music_gain_db = 6.0;
    auto louder = play(piece, 3.0, up);
    ASSERT_LT(peak(louder), kCeiling16 - 100);
    EXPECT_NEAR(rms(louder) / rms(base), std::pow(10.0, 6.0 / 20), 0.01);
}

TEST(MusicGainSetting, IsDecibelsInItsRange) {
    struct Case {
        const char* value;
        double db;  // NAN: refused
    };
    const Case cases[] = {{"-6", -6}, {"+3", 3}, {"4.5dB", 4.5}, {"-30 dB", -30}, {"12", 12}, {"0", 0},
                          {"13", NAN}, {"-31", NAN}, {"loud", NAN}, {"3x", NAN}, {"dB", NAN}, {"nan", NAN}};
    setenv("QUEN_VIDEO", "headless", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        setenv("QUEN_MUSIC_GAIN", c.value, 1);
        try {
            host::HostSetup s = host::host_from_environment();
            EXPECT_FALSE(std::isnan(c.db)) << "accepted";
            EXPECT_EQ(s.config.music_gain_db, c.db);
        } catch (const pc98::HostAbort& e) {
            EXPECT_TRUE(std::isnan(c.db)) << e.message;
            EXPECT_EQ(e.status, 2);
            EXPECT_NE(e.message.find("QUEN_MUSIC_GAIN must be a gain in decibels from -30 to +12"), std::string::npos);
        }
    }
    unsetenv("QUEN_MUSIC_GAIN");
    unsetenv("QUEN_VIDEO");
}

}  // namespace
