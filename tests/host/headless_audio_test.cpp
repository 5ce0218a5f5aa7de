/*
 * Plays a short piece of music on a machine with a headless host, then reads back the WAV file the
 * host wrote. A tap on the host counts the frames as they are rendered, and the length of the file
 * must agree with that count. A second case covers an output path that cannot be opened, which
 * must end in an abort naming the setting.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "host/headless_host.h"
#include "music/music_compiler.h"
#include "pc98/machine.h"
#include "pc98/music_driver.h"

namespace {

// Least significant byte first, as RIFF stores numbers: 44 AC 00 00 gives 44100. The caller must
// keep at + 3 inside b.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

TEST(HeadlessAudio, WritesWhatItRendersAsAStereoWav) {
    std::string path = ::testing::TempDir() + "/headless-audio.wav";
    int64_t rendered_frames = 0;
    {
        // The machine and then the host are destroyed at the end of this block, before the file is
        // read.
        host::HeadlessHost h(nullptr, "");
        h.write_audio_to(path);
        h.audio_tap = [&](std::span<const int16_t> s) { rendered_frames += int64_t(s.size() / 2); };
        pc98::Machine m(h);
        ASSERT_EQ(m.music().presence(), 1);
        auto smf = music::compile_music("tempo 120\npart a channel 1\nv80 o4 [ceg]1 |\n");
        std::copy(smf.begin(), smf.end(), m.conventional(m.music().buffer(), smf.size()));
        m.music().start(0);
        h.wait_until(pc98::Nanos{1'500'000'000});
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(f.size(), 44u);
    EXPECT_EQ(std::memcmp(f.data(), "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(f.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(le32(f, 4), f.size() - 8);
    EXPECT_EQ(f[22], 2);                 // channels
    EXPECT_EQ(le32(f, 24), 44100u);      // frames a second
    EXPECT_EQ(f[34], 16);                // bits
    EXPECT_EQ(le32(f, 40), f.size() - 44);
    EXPECT_EQ(int64_t(f.size() - 44), rendered_frames * 4);
    // 1.5 seconds at 44100 is 66150 frames, with a leeway of two.
    EXPECT_NEAR(double(rendered_frames), 1.5 * 44100, 2);
    size_t loud = 0;
    for (size_t i = 44; i + 1 < f.size(); i += 2) loud += std::abs(int16_t(f[i] | f[i + 1] << 8)) > 500;
    // About 264644 bytes hold 132300 samples, so roughly one in ten must pass 500.
    EXPECT_GT(loud, f.size() / 20);
    std::filesystem::remove(path);
}

TEST(HeadlessAudio, AnUnwritableFileIsABadSetting) {
    host::HeadlessHost h(nullptr, "");
    try {
        h.write_audio_to(::testing::TempDir() + "/no-such-dir/x.wav");
        ADD_FAILURE() << "no error";
    } catch (const pc98::HostAbort& e) {
        EXPECT_EQ(e.status, 2);
        EXPECT_NE(e.message.find("QUEN_AUDIO_OUT"), std::string::npos);
    }
}

}  // namespace
