// The demo game's music: every piece compiles, fits the buffer, and plays from its first bar to
// past its loop point at the loudness the driver gives typical General MIDI files (-18 LUFS, as
// ITU-R BS.1770 measures it).
#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "music/music_compiler.h"
#include "pc98/music_driver.h"
#include "support/player_fixture.h"

namespace {

using testing_support::PlayerTest;

class DemoMusicTest : public PlayerTest {};

TEST_F(DemoMusicTest, EveryPieceFitsLoopsAndSoundsClean) {
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        std::ifstream in(std::string(QUEN_SOURCE_DIR) + "/game/music/bgm0" + std::to_string(n) + ".txt");
        ASSERT_TRUE(in);
        std::stringstream text;
        text << in.rdbuf();
        auto smf = music::compile_music(text.str());
        EXPECT_LE(smf.size(), pc98::MusicDriver::kBufferBytes);
        auto seq = pc98::read_smf(smf, pc98::MusicDriver::kSampleRate);
        ASSERT_TRUE(seq);
        double loop_s = double(seq->loop_frames) / pc98::MusicDriver::kSampleRate;
        EXPECT_GT(loop_s, 20.0);
        EXPECT_LT(loop_s, 120.0);

        boot();
        ASSERT_EQ(m->music().presence(), 1);
        std::copy(smf.begin(), smf.end(), m->conventional(m->music().buffer(), smf.size()));
        m->music().start(0);
        // Render up to a few seconds past the loop point in blocks, as a host would.
        std::vector<int16_t> block(2 * 4410);
        int peak = 0, quiet_blocks = 0;
        ebur128_state* meter = ebur128_init(2, pc98::MusicDriver::kSampleRate, EBUR128_MODE_I);
        for (int b = 0; b < int(loop_s * 10) + 30; ++b) {
            pc98::MusicDriver::render(&m->music(), block.data(), 4410);
            ebur128_add_frames_short(meter, block.data(), 4410);
            double sum = 0;
            for (int16_t v : block) {
                peak = std::max(peak, std::abs(int(v)));
                sum += double(v) * v;
            }
            if (std::sqrt(sum / double(block.size())) < 300) ++quiet_blocks;
        }
        double lufs = 0;
        ebur128_loudness_global(meter, &lufs);
        ebur128_destroy(&meter);
        EXPECT_NEAR(lufs, -18.0, 1.5);
        EXPECT_LT(peak, int(pc98::PeakLimiter::kCeiling * 32767)) << "the limiter had to step in";
        EXPECT_LT(quiet_blocks, 5) << "stretches of near silence";
    }
}

}  // namespace
