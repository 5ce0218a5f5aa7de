#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "music/music_compiler.h"
#include "pc98/music_driver.h"
#include "shell/fatal.h"
#include "sound/bgm.h"
#include "support/player_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::PlayerTest;
using Bytes = std::vector<uint8_t>;
constexpr size_t kBuf = pc98::MusicDriver::kBufferBytes;

// Each test has a game folder of its own, where the music files lie.
class BgmTest : public PlayerTest {
protected:
    void start(pc98::MachineConfig cfg = {}) {
        boot("", cfg);
        detect_music_driver();
        get_music_buffer();
    }
    void write(const std::string& name, const Bytes& b) { ASSERT_TRUE(game.write(name, b)); }
    uint8_t* buffer() { return m->conventional(pc98::FarPtr{pc98::kMusicBufferSeg, 0}, kBuf + 16); }
    pc98::MusicDriver& drv() { return m->music(); }
    Bytes piece(int pitch_octave) {
        return music::compile_music("tempo 100\npart a channel 1\no" + std::to_string(pitch_octave) + " c1 |\n");
    }
};

TEST_F(BgmTest, ProbeFindsTheDriverAndItsBuffer) {
    start();
    EXPECT_EQ(MusicPresent, 1);
    EXPECT_EQ(MusicBuffer, (pc98::FarPtr{pc98::kMusicBufferSeg, 0}));
    EXPECT_EQ(CurrentBgm, 0);
}

TEST_F(BgmTest, ZeroSendsTheStopEvenWhenNothingPlays) {
    start();
    play_bgm(0);
    EXPECT_EQ(drv().stop_calls(), 1);
    EXPECT_EQ(drv().last_stop_al(), 0x10);
    write("BGM01.PAI", piece(4));
    play_bgm(1);
    EXPECT_EQ(CurrentBgm, 1);
    play_bgm(0);
    EXPECT_EQ(drv().stop_calls(), 2);
    EXPECT_EQ(CurrentBgm, 0);
    EXPECT_FALSE(drv().playing());
}

TEST_F(BgmTest, TheNumberPlayingIsNeitherReloadedNorRestarted) {
    start();
    write("BGM03.PAI", piece(4));
    play_bgm(3);
    EXPECT_EQ(drv().start_calls(), 1);
    fs::remove(game / "BGM03.PAI");  // a reload would now be fatal
    buffer()[0] = 0x42;
    play_bgm(3);
    EXPECT_EQ(drv().start_calls(), 1);
    EXPECT_EQ(buffer()[0], 0x42);
    EXPECT_EQ(CurrentBgm, 3);
    // Another number is loaded over it and started, with no stop in between.
    write("BGM04.PAI", piece(5));
    play_bgm(4);
    EXPECT_EQ(drv().start_calls(), 2);
    EXPECT_EQ(drv().stop_calls(), 0);
    EXPECT_EQ(buffer()[0], 'M');
    EXPECT_EQ(CurrentBgm, 4);
}

TEST_F(BgmTest, ALongFileIsCutAndAShortOneLeavesTheOldTail) {
    start();
    Bytes longer(kBuf + 3000);
    for (size_t i = 0; i < longer.size(); ++i) longer[i] = uint8_t(i * 7 + 1);
    write("BGM05.PAI", longer);
    std::fill(buffer() + kBuf, buffer() + kBuf + 16, uint8_t(0xEE));
    play_bgm(5);
    EXPECT_TRUE(std::equal(longer.begin(), longer.begin() + kBuf, buffer()));
    EXPECT_TRUE(std::all_of(buffer() + kBuf, buffer() + kBuf + 16, [](uint8_t b) { return b == 0xEE; }));

    Bytes shorter = piece(4);
    write("BGM06.PAI", shorter);
    play_bgm(6);
    EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), buffer()));
    EXPECT_TRUE(std::equal(longer.begin() + long(shorter.size()), longer.begin() + kBuf, buffer() + shorter.size()));
    EXPECT_EQ(drv().start_calls(), 2);
}

TEST_F(BgmTest, WithoutTheDriverNoFileIsOpened) {
    pc98::MachineConfig cfg;
    cfg.music = false;
    start(cfg);
    EXPECT_EQ(MusicPresent, 0);
    write("BGM01.PAI", piece(4));
    std::fill(buffer(), buffer() + kBuf, uint8_t(0x11));
    play_bgm(1);
    play_bgm(2);  // missing, and never looked for
    play_bgm(0);
    EXPECT_EQ(CurrentBgm, 0);
    EXPECT_TRUE(std::all_of(buffer(), buffer() + kBuf, [](uint8_t b) { return b == 0x11; }));
}

TEST_F(BgmTest, AMissingFileIsFatalWithItsNumber) {
    start();
    for (int n : {9, 100}) {
        SCOPED_TRACE(n);
        try {
            play_bgm(uint8_t(n));
            ADD_FAILURE() << "no fatal error";
        } catch (const FatalExit& e) {
            EXPECT_EQ(e.message, "BGM file can not open.");
            EXPECT_EQ(e.code, n);
        }
        EXPECT_EQ(CurrentBgm, 0);
    }
}

TEST_F(BgmTest, NamesHaveAtLeastTwoDigitsWhateverTheCaseOnDisk) {
    start();
    write("bgm07.pai", piece(4));
    write("bgm100.pai", piece(5));
    play_bgm(7);
    EXPECT_EQ(CurrentBgm, 7);
    play_bgm(100);
    EXPECT_EQ(CurrentBgm, 100);
    EXPECT_EQ(drv().start_calls(), 2);
}

}  // namespace
