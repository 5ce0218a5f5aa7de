/*
 * These tests run play_bgm against a booted machine with its music driver, using small files
 * written into the game folder. They check its effects from four sides: the current number, the
 * driver's start and stop counters, the raw bytes of the music buffer, and the lines on the error
 * stream. The start method has to run before a test writes files or plays, because it boots the
 * machine and then looks for the driver and its buffer.
 */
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
    // The driver is detected and its buffer fetched only after the boot, as both belong to the
    // machine just made. A configuration without music goes the same way.
    void start(pc98::MachineConfig cfg = {}) {
        boot("", cfg);
        detect_music_driver();
        get_music_buffer();
    }
    void write(const std::string& name, const Bytes& b) { ASSERT_TRUE(game.write(name, b)); }
    // Reaches 16 bytes past the music buffer, so that a test can put guard bytes there.
    uint8_t* buffer() { return m->conventional(pc98::FarPtr{pc98::kMusicBufferSeg, 0}, kBuf + 16); }
    pc98::MusicDriver& drv() { return m->music(); }
    // One note in the given octave; different octaves give files with different contents.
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

// Starting a piece sends no stop of its own, so the count goes from 1 straight to 2 with the
// second zero.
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
    // A marker in place of the file's first byte: a reload would overwrite it, as the load of
    // number 4 does below.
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
    // The file is 3,000 bytes too long for the buffer. Multiplying by an odd number makes 256
    // neighbouring bytes all different, so shifted data would not match.
    Bytes longer(kBuf + 3000);
    for (size_t i = 0; i < longer.size(); ++i) longer[i] = uint8_t(i * 7 + 1);
    write("BGM05.PAI", longer);
    // Guard bytes right behind the buffer show whether the load writes past its end.
    std::fill(buffer() + kBuf, buffer() + kBuf + 16, uint8_t(0xEE));
    play_bgm(5);
    EXPECT_TRUE(std::equal(longer.begin(), longer.begin() + kBuf, buffer()));
    EXPECT_TRUE(std::all_of(buffer() + kBuf, buffer() + kBuf + 16, [](uint8_t b) { return b == 0xEE; }));

    Bytes shorter = piece(4);
    write("BGM06.PAI", shorter);
    play_bgm(6);
    EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), buffer()));
    // Behind the short file the buffer must still hold the long file's bytes, up to its end.
    EXPECT_TRUE(std::equal(longer.begin() + long(shorter.size()), longer.begin() + kBuf, buffer() + shorter.size()));
    EXPECT_EQ(drv().start_calls(), 2);
}

TEST_F(BgmTest, WithoutTheDriverNoFileIsOpened) {
    pc98::MachineConfig cfg;
    cfg.music = false;
    start(cfg);
    EXPECT_EQ(MusicPresent, 0);
    write("BGM01.PAI", piece(4));
    // An even fill makes a single loaded byte visible. The memory is reached directly, so this
    // works with no driver present.
    std::fill(buffer(), buffer() + kBuf, uint8_t(0x11));
    play_bgm(1);
    play_bgm(2);  // missing, and never looked for
    play_bgm(0);
    EXPECT_EQ(CurrentBgm, 0);
    EXPECT_TRUE(std::all_of(buffer(), buffer() + kBuf, [](uint8_t b) { return b == 0x11; }));
}

// The number 9 has one digit and 100 has three, and the exit code is the number itself in both
// cases. A failed load must not leave the number marked as playing.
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

// The number 7 is padded to 07, while 100 keeps its three digits. The names on disk are in lower
// case, so the lookup must ignore case.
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

// A Standard MIDI File of format 1 at 96 ticks a quarter (120 a minute), one track of the given
// number of quarter notes per entry, each note in 8 bytes.
Bytes notes_file(const std::vector<int>& tracks) {
    // The track count goes into one byte, and each track's index becomes its channel, so at most
    // 16 tracks make sense.
    Bytes f = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, uint8_t(tracks.size()), 0, 96};
    for (size_t t = 0; t < tracks.size(); ++t) {
        // Eight bytes a note and four for the end of the track: 40 notes give 324. With the 8 byte
        // chunk header and the 14 byte file header, a file of one such track has 346 bytes.
        uint32_t len = uint32_t(tracks[t]) * 8 + 4;
        f.insert(f.end(), {'M', 'T', 'r', 'k', uint8_t(len >> 24), uint8_t(len >> 16), uint8_t(len >> 8), uint8_t(len)});
        uint8_t ch = uint8_t(t);
        // The note goes off 60h = 96 ticks after it goes on, which is one quarter or half a
        // second. Times in the expected lines follow from this: 1,000 notes last 500 seconds, or
        // 8:20.
        for (int i = 0; i < tracks[t]; ++i)
            f.insert(f.end(), {0x00, uint8_t(0x90 | ch), 60, 100, 0x60, uint8_t(0x80 | ch), 60, 0});
        f.insert(f.end(), {0x00, 0xFF, 0x2F, 0x00});
    }
    return f;
}

// One file and the exact text that playing it must put on the error stream.
struct Said {
    const char* what;
    Bytes file;
    std::string line;  // on the error stream; "" for nothing
};

TEST_F(BgmTest, SaysOnceWhatOfAFileCannotPlayAndNothingOnStdout) {
    // Longer than the buffer and no MIDI file either, so its line has to report both.
    Bytes riff(20000, 0);
    std::copy_n("RIFF", 4, riff.begin());
    const Bytes text = {'h', 'e', 'l', 'l', 'o', ',', ' ', 'm', 'u', 's', 'i', 'c'};
    const Bytes header = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96};
    auto with = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // In the long file two tracks end at byte 14 + 2 * 8,012 = 16,038. The third track's header
    // takes 8 more, which leaves 338 bytes of the 16,384: 42 whole notes, or 21 seconds.
    const Said cases[] = {
        {"fits and plays whole", notes_file({40, 40}), ""},
        // 32,062 bytes: the first two tracks lie in the buffer, the third is cut after 42 notes.
        {"longer than the buffer", notes_file({1000, 1000, 1000, 1000}),
         "quen: BGM01.PAI is 32,062 bytes, the music buffer holds 16,384: track 3 stops at 0:21 of the "
         "8:20 loop; track 4 (of 4) is missing\n"},
        {"longer, but the piece lies within", with(notes_file({40}), Bytes(17000, 0)),
         "quen: BGM01.PAI is 17,346 bytes, the music buffer holds 16,384: the piece lies within them and "
         "plays whole\n"},
        {"empty", {}, "quen: BGM01.PAI is empty: nothing to play\n"},
        {"text", text, "quen: BGM01.PAI: nothing to play: not a Standard MIDI File (it begins \"hell\")\n"},
        {"a long RIFF file", riff,
         "quen: BGM01.PAI is 20,000 bytes, the music buffer holds 16,384: nothing to play: not a Standard MIDI "
         "File (it begins \"RIFF\")\n"},
        {"format 3", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 3, 0, 1, 0, 96},
         "quen: BGM01.PAI: nothing to play: the header gives format 3 (there are 0, 1 and 2)\n"},
        {"no track chunk", header, "quen: BGM01.PAI: nothing to play: there is no track chunk\n"},
        {"a broken track", with(header, {'M', 'T', 'r', 'k', 0, 0, 0, 7, 0x00, 0x3C, 0x64, 0x00, 0x90, 0x3C, 0x64}),
         "quen: BGM01.PAI: nothing to play: no note can be played: track 1 breaks off at byte 22 (a data byte "
         "(3Ch) without a status byte)\n"},
        {"no note", with(header, {'M', 'T', 'r', 'k', 0, 0, 0, 6, 0x00, 0xC0, 0x05, 0x00, 0xFF, 0x2F, 0x00}),
         "quen: BGM01.PAI: nothing to play: no track has a note\n"},
    };
    // Number 2 is played in between because a number already playing is not loaded again. The
    // second play of number 1 is thus a real load, and the line must still appear just once.
    for (const Said& c : cases) {
        SCOPED_TRACE(c.what);
        start();
        write("BGM01.PAI", c.file);
        write("BGM02.PAI", piece(4));
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        play_bgm(1);
        play_bgm(2);
        play_bgm(1);  // the same file again: said once
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(err, c.line);
        EXPECT_EQ(drv().start_calls(), 3);  // the player's behaviour is the same
        // The framework tears down only after the whole test, so each case does it by hand to let
        // the next one boot afresh.
        PlayerTest::TearDown();
    }
}

TEST_F(BgmTest, SaysWhereATrackBreaksOffAndWhatAShortFileLacks) {
    start();
    Bytes f = notes_file({8, 8});
    // The index is 14 + 8 + 32 + 1 = 55, the status byte behind the delta time. The message names
    // byte 54, where the event begins, and four notes before it make 0:02.
    f[14 + 8 + 4 * 8 + 1] = 0xF3;  // the fifth note's note-on of track 1 becomes a system byte
    write("BGM01.PAI", f);
    Bytes cut = notes_file({8, 8, 8});
    // The whole file has 14 + 3 * 76 = 242 bytes, so 202 remain. Track 3 keeps 28 bytes of events:
    // three notes and the start of a fourth.
    cut.erase(cut.end() - 40, cut.end());
    write("BGM02.PAI", cut);
    write("BGM03.PAI", {});
    ::testing::internal::CaptureStderr();
    play_bgm(1);
    play_bgm(2);
    play_bgm(3);  // the buffer keeps what it held
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "quen: BGM01.PAI: track 1 breaks off at byte 54 (a system message byte (F3h)), at 0:02 of the 0:04 "
              "loop\n"
              "quen: BGM02.PAI is 202 bytes but its chunks claim 242: track 3 stops at 0:02 of the 0:04 loop\n"
              "quen: BGM03.PAI is empty: the piece before it, still in the buffer, plays again\n");
}

}  // namespace
