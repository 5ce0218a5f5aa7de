/*
 * Compiles short music sources held in strings and checks the result as the player would meet it.
 * Good sources go through compile_music and then read_smf, so the checks are on event frames and
 * keys, not on the bytes of the file. Faulty sources must make compile_music throw a CompileError
 * whose line and text are both compared with a table.
 */
#include <gtest/gtest.h>

#include <string>

#include "music/music_compiler.h"
#include "pc98/music_smf.h"

namespace {

constexpr int kRate = 44100;

// Note-ons (velocity > 0) as (frame, key), from the compiled file read back by the driver.
std::vector<std::pair<int64_t, int>> note_ons(const std::string& src) {
    auto seq = pc98::read_smf(music::compile_music(src), kRate);
    std::vector<std::pair<int64_t, int>> out;
    // An unreadable file gives an empty list, which then fails the comparison with the expected
    // notes.
    if (!seq) return out;
    for (const auto& e : seq->events)
        if ((e.status >> 4) == 9 && e.data2) out.push_back({e.frame, e.data1});
    return out;
}

TEST(MusicCompiler, NotesLengthsChordsTiesAndRepeats) {
    // 120 a minute: a quarter is half a second, 22050 frames.
    auto n = note_ons("tempo 120\npart a channel 1\no4 c4 d+8. e-16 r2 | [ceg]2^4 r4 | (n36,8)2 >c2 <<b4 |\n");
    // d+ and e- are both key 63. The dotted eighth lasts 16537.5 frames, rounded up to 16538. Bars
    // start every 88200 frames. The tie strikes the chord once, and after >c (72) the two < lead
    // down to b at 59.
    std::vector<std::pair<int64_t, int>> want = {
        {0, 60}, {22050, 63}, {22050 + 16538, 63},
        {88200, 60}, {88200, 64}, {88200, 67},
        {176400, 36}, {176400 + 11025, 36}, {176400 + 22050, 72}, {176400 + 66150, 59},
    };
    EXPECT_EQ(n, want);
    auto seq = pc98::read_smf(music::compile_music("tempo 120\ntime 3/4\npart a channel 1\nc2. |\n"), kRate);
    ASSERT_TRUE(seq);
    EXPECT_EQ(seq->loop_frames, 3 * 22050);  // the loop ends with the bar
}

TEST(MusicCompiler, NoteOffComesBeforeTheSameKeyStruckAgain) {
    auto seq = pc98::read_smf(music::compile_music("part a channel 1\nq100 c4 c4 c2 |\n"), kRate);
    ASSERT_TRUE(seq);
    int held = 0;
    for (const auto& e : seq->events) {
        // Releases are counted as note-ons with velocity 0. One sent with status 8 would be
        // skipped here, and held would climb to 2 at the next note.
        if ((e.status >> 4) != 9) continue;
        held += e.data2 ? 1 : -1;
        EXPECT_LE(held, 1);
        EXPECT_GE(held, 0);
    }
    EXPECT_EQ(held, 0);
}

struct Bad {
    std::string src;
    int line;
    const char* says;
};

TEST(MusicCompiler, FaultsNameTheirLine) {
    // Lines count from 1, and settings lines count too. Unequal parts are reported at the line of
    // part 'a'. Four nested repeats of 64 make 64^4 = 16777216 rests, far over the sign limit
    // though no note sounds. Control and non-ASCII bytes in a part name must come out as \x
    // escapes.
    const Bad cases[] = {
        {"part a channel 1\nc4 d4 e4 |\n", 2, "bar check: the bar line falls at bar 1, beat 4, not at"},
        {"time 3/4\npart a channel 1\nc2. | c4 d8 |\n", 3, "bar check: the bar line falls at bar 2, beat 2 + 1/2,"},
        {"part a channel 1\nc1 |\npart b channel 2\nc1 | c1 |\n", 1,
         "part 'a' lasts 1 bar but part 'b' lasts 2 bars: every part must end together"},
        {"part a channel 1\nc1 | c4 c16\npart b channel 2\nc1 | c1 |\n", 1, "part 'a' lasts 1 bar 1 + 1/4 beats"},
        {"part a channel 1\nc4 x4\n", 2, "unknown sign 'x'"},
        {"part a channel 1\nc7\n", 2, "does not divide a whole note"},
        {"part a program 3\nc1\n", 1, "needs a channel"},
        {"part a channel 17\nc1\n", 1, "channel must be 1 to 16"},
        {"tempo fast\npart a channel 1\nc1\n", 1, "tempo must be a number"},
        {"part a channel 1\n(c4 d4\n", 2, "'(' without its ')'"},
        {"part a channel 1\no9 b1\n", 2, "outside the MIDI range"},
        {"c4\n", 1, "notes before the first part"},
        {"part a channel 1\nc1\ntempo 90\n", 3, "belongs before the first part"},
        {"# nothing\n", 1, "no part"},
        {"part a channel 1\n(c64)1200\n", 2, "repeat count must be 1 to 64"},
        {"part a channel 1\n((c64 d64 e64 f64)64)64\n", 2, "the player's buffer holds 16384"},
        // Hostile sources end early, cheaply: nesting, expansion without events, huge chords.
        {"part a channel 1\n" + std::string(40, '(') + "c" + std::string(40, ')') + "\n", 2,
         "repeats nest more than 16 deep"},
        {"part a channel 1\n" + std::string(50000, '(') + "c" + std::string(50000, ')') + "\n", 2,
         "repeats nest more than 16 deep"},
        {"part a channel 1\n((((r64)64)64)64)64\n", 2,
         "the repeats play more than 1000000 signs"},
        {"part a channel 1\n(((([" + std::string(3000, 'c') + "]64)64)64)64)64\n", 2,
         "the player's buffer holds 16384"},
        {"part \x1b[31m\xff channel 1\nc1\npart \x1b[31m\xff channel 2\n", 3,
         "part '\\x1B[31m\\xFF' is there twice"},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.src);
        try {
            music::compile_music(c.src);
            // Reached only when nothing was thrown.
            ADD_FAILURE() << "compiled";
        } catch (const music::CompileError& e) {
            EXPECT_EQ(e.line, c.line);
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

}  // namespace
