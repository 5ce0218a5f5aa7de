/*
 * Checks read_smf, which turns the bytes of a Standard MIDI File into events timed in audio
 * frames, a loop length and a note count, and presets_of, which lists the presets a sequence
 * needs. The files are put together by hand with header, track and cat, filled at random, or made
 * by compile_music. Expected frames are worked out from ticks, division and tempo at kRate. For
 * damaged input the result may be empty or hold what could still be read, so it is tested before
 * it is dereferenced.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "music/music_compiler.h"
#include "pc98/music_smf.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kRate = 44100;

// MIDI stores its numbers high byte first, so each field is split that way by hand. A division
// with its top bit set means SMPTE time instead of ticks per quarter.
Bytes header(uint16_t format, uint16_t tracks, uint16_t division) {
    return {'M', 'T', 'h', 'd', 0, 0, 0, 6, uint8_t(format >> 8), uint8_t(format), uint8_t(tracks >> 8),
            uint8_t(tracks), uint8_t(division >> 8), uint8_t(division)};
}

// The claimed length is written as given and not checked against the body, so a case can make the
// two disagree. The overload below passes the true size.
Bytes track(const Bytes& body, uint32_t claimed_len) {
    Bytes t = {'M', 'T', 'r', 'k', uint8_t(claimed_len >> 24), uint8_t(claimed_len >> 16),
               uint8_t(claimed_len >> 8), uint8_t(claimed_len)};
    t.insert(t.end(), body.begin(), body.end());
    return t;
}
Bytes track(const Bytes& body) { return track(body, uint32_t(body.size())); }

// Takes its first argument by value, so appending leaves the caller's bytes as they were and calls
// can be nested.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One note of a quarter (96 ticks), running status for its note-off, a second of tempo.
const Bytes kNote = {0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x00, 0x90, 0x3C, 0x64,
                     0x60, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00};

TEST(MusicSmf, TimesEventsByTempoAndRunningStatus) {
    auto seq = pc98::read_smf(cat(header(0, 1, 96), track(kNote)), kRate);
    ASSERT_TRUE(seq);
    // Only the note-on and its note-off are kept: the tempo and the end-of-track take effect
    // without becoming events.
    ASSERT_EQ(seq->events.size(), 2u);
    EXPECT_EQ(seq->events[0].status, 0x90);
    EXPECT_EQ(seq->events[0].frame, 0);
    EXPECT_EQ(seq->events[1].status, 0x90);  // running status: velocity 0 ends the note
    EXPECT_EQ(seq->events[1].data2, 0);
    EXPECT_EQ(seq->events[1].frame, kRate);  // 96 ticks at one second a quarter
    EXPECT_EQ(seq->loop_frames, kRate);
    EXPECT_EQ(seq->notes, 1);
}

TEST(MusicSmf, MergesTracksAndLoopsAtTheLongestEnd) {
    // Format 1: the tempo in the first track applies to the second; the second ends later.
    Bytes conductor = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x2F, 0x00};  // 0.5 s
    // The pair 0x81, 0x40 has two meanings here. As a delta it is 1 * 128 + 64 = 192 ticks; after
    // the first delta it is a note-off on the second channel for key 0x40. The end-of-track comes
    // another 192 ticks later, with no event at that point, so the loop has to be measured from
    // the track's end and not from its last event.
    Bytes notes = {0x00, 0xC1, 0x30, 0x00, 0x91, 0x40, 0x50, 0x81, 0x40, 0x81, 0x40, 0x00,
                   0x81, 0x40, 0xFF, 0x2F, 0x00};
    auto seq = pc98::read_smf(cat(cat(header(1, 2, 192), track(conductor)), track(notes)), kRate);
    ASSERT_TRUE(seq);
    ASSERT_EQ(seq->events.size(), 3u);
    EXPECT_EQ(seq->events[2].frame, kRate / 2);       // 192 ticks
    EXPECT_EQ(seq->loop_frames, kRate);                // 384 ticks
}

TEST(MusicSmf, SmpteTimeIgnoresTempo) {
    // 25 frames of 40 ticks: 1000 ticks a second.
    Bytes body = {0x00, 0x90, 0x3C, 0x64, 0x87, 0x68, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00};
    // The division's high byte 0xE7 is -25 as a signed byte, and 0x28 is 40 ticks a frame. The
    // delta 0x87, 0x68 is 7 * 128 + 104 = 1000 ticks, thus one second.
    auto seq = pc98::read_smf(cat(header(0, 1, 0xE728), track(body)), kRate);
    ASSERT_TRUE(seq);
    EXPECT_EQ(seq->events[1].frame, kRate);  // 1000 ticks
}

struct Broken {
    const char* what;
    Bytes bytes;
    int notes;  // notes that can still be played; -1: nothing at all
};

TEST(MusicSmf, BrokenFilesPlayWhatCanBePlayedOrNothing) {
    Bytes good = cat(header(0, 1, 96), track(kNote));
    // Three note-ons, the second and third under running status, and no end-of-track, hence the 3
    // in the rows that use it.
    Bytes two_notes = {0x00, 0x90, 0x3C, 0x64, 0x10, 0x3E, 0x64, 0x10, 0x40, 0x64};
    // Rows with -1 have an unusable header or no note to play. In many rows with 1 a good note
    // comes first and the damage after it. Where another note follows the damage, as after the
    // system byte 0xF3, it must not be counted: the reader gives up the track there and keeps what
    // it has.
    const Broken cases[] = {
        {"empty", {}, -1},
        {"header only, cut", {'M', 'T', 'h', 'd', 0, 0}, -1},
        {"not a MIDI file", Bytes(64, 0x55), -1},
        {"header length 5", cat({'M', 'T', 'h', 'd', 0, 0, 0, 5, 0, 0, 0, 1, 0, 96}, track(kNote)), -1},
        {"header length past the end", {'M', 'T', 'h', 'd', 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1, 0, 96}, -1},
        {"format 3", cat(header(3, 1, 96), track(kNote)), -1},
        {"no tracks declared", cat(header(0, 0, 96), track(kNote)), -1},
        {"division 0", cat(header(0, 1, 0), track(kNote)), -1},
        {"SMPTE at 23 frames", cat(header(0, 1, 0xE928), track(kNote)), -1},
        {"header without tracks", header(0, 1, 96), -1},
        {"track length past the end", cat(header(0, 1, 96), track(two_notes, 0x7FFFFFFF)), 3},
        {"track length zero", cat(header(0, 1, 96), track({}, 0)), -1},
        {"no end-of-track", cat(header(0, 1, 96), track(two_notes)), 3},
        {"data byte without status", cat(header(0, 1, 96), track({0x00, 0x3C, 0x64, 0x00, 0x90, 0x3C, 0x64})), -1},
        {"cut inside a note", cat(header(0, 1, 96), track({0x00, 0x90, 0x3C, 0x64, 0x10, 0x3E})), 1},
        {"velocity with its top bit", cat(header(0, 1, 96), track({0x00, 0x90, 0x3C, 0x64, 0x00, 0x90, 0x3E, 0xE4})), 1},
        {"meta longer than the track", cat(header(0, 1, 96), track({0x00, 0x90, 0x3C, 0x64, 0x00, 0xFF, 0x01, 0x7F, 'x'})), 1},
        {"sysex longer than the track", cat(header(0, 1, 96), track({0x00, 0x90, 0x3C, 0x64, 0x00, 0xF0, 0x8F, 0xFF, 0xFF, 0x7F})), 1},
        {"delta of five bytes", cat(header(0, 1, 96), track({0x00, 0x90, 0x3C, 0x64, 0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 0x3E, 0x64})), 1},
        {"system byte in a track", cat(header(0, 1, 96), track({0x00, 0x90, 0x3C, 0x64, 0x00, 0xF3, 0x01, 0x00, 0x90, 0x3E, 0x64})), 1},
        {"tempo of zero is ignored", cat(header(0, 1, 96), track({0x00, 0xFF, 0x51, 0x03, 0, 0, 0, 0x00, 0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C, 0x00})), 1},
        {"only a program change", cat(header(0, 1, 96), track({0x00, 0xC0, 0x05, 0x00, 0xFF, 0x2F, 0x00})), -1},
        {"more tracks declared than there are", cat(header(1, 9, 96), track(kNote)), 1},
        {"unknown chunk before the track", cat(cat(header(0, 1, 96), {'X', 'Y', 'Z', 'W', 0, 0, 0, 2, 1, 2}), track(kNote)), 1},
        {"good file", good, 1},
    };
    for (const Broken& c : cases) {
        SCOPED_TRACE(c.what);
        auto seq = pc98::read_smf(c.bytes, kRate);
        if (c.notes < 0) {
            EXPECT_FALSE(seq);
            continue;
        }
        ASSERT_TRUE(seq);
        EXPECT_EQ(seq->notes, c.notes);
        // Where the one surviving note starts at tick 0, as in the row with the bad velocity, the
        // events alone would give a loop of no length, so the minimum has to hold.
        EXPECT_GE(seq->loop_frames, pc98::kMinLoopFrames);
        for (const auto& e : seq->events) {
            // Only channel messages, 0x80 to 0xEF, may come through. An event may fall exactly on
            // the loop's end, as the note-off in kNote does.
            EXPECT_GE(e.status, 0x80);
            EXPECT_LT(e.status, 0xF0);
            EXPECT_LE(e.frame, seq->loop_frames);
        }
    }
}

TEST(MusicSmf, EveryCutOfARealPieceReadsSafely) {
    Bytes piece = music::compile_music(
        "tempo 120\npart a channel 1 program 0\no4 c4 d4 e4 f4 | [ceg]1 |\n"
        "part b channel 10\n(o2 c8 f+8)8\n");
    int last_notes = 0;
    // Runs up to and including the full size, so the last round reads the whole piece and leaves
    // its count for the check after the loop.
    for (size_t n = 0; n <= piece.size(); ++n) {
        auto seq = pc98::read_smf({piece.data(), n}, kRate);
        int notes = seq ? seq->notes : 0;
        EXPECT_GE(notes, last_notes) << "cut at " << n;  // a longer prefix never plays less
        last_notes = notes;
    }
    // Four quarters, a chord of three, then two drum notes repeated eight times: 23.
    EXPECT_EQ(last_notes, 4 + 3 + 8 + 8);
}

TEST(MusicSmf, RandomBytesNeverCrash) {
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    Bytes buf(16384);
    for (int i = 0; i < 300; ++i) {
        for (auto& b : buf) b = uint8_t(rng());
        // Half of them with a plausible header, so that the track reader sees garbage too.
        if (i % 2) {
            // The track length is the low byte of i times 256: at i = 63 it is 16128 and fits in
            // the buffer, at i = 65 it is 16640 and runs past the end. Formats 0 to 2 and one to
            // five declared tracks take turns.
            Bytes h = cat(header(uint16_t(i % 3), uint16_t(1 + i % 5), 96), {'M', 'T', 'r', 'k', 0, 0, uint8_t(i), 0});
            std::copy(h.begin(), h.end(), buf.begin());
        }
        auto seq = pc98::read_smf(buf, kRate);
        if (seq) {
            EXPECT_GE(seq->loop_frames, pc98::kMinLoopFrames);
        }
    }
}

TEST(MusicSmf, APiecesPresetsAreTheDefaultsAndItsProgramsOnTheirChannelsBanks) {
    using pc98::Preset;
    // Each event is at frame 0, so only the order in the vector tells which bank select comes
    // before which program.
    auto ev = [](uint8_t status, uint8_t d1, uint8_t d2 = 0) { return pc98::MidiEvent{0, status, d1, d2}; };
    struct Case {
        const char* what;
        std::vector<pc98::MidiEvent> events;
        std::vector<Preset> presets;
    };
    // Presets are written as bank, then program, and are compared in order: the two defaults, then
    // each new one at its first use. Controller 0 sets the bank of its own channel only, so
    // program 4 gives {8, 4} on one channel and {0, 4} on another. Controller 32 leaves the bank
    // at 8. A program that repeats a default, such as 0 on the first channel, adds nothing.
    const Case cases[] = {
        {"no program change: the defaults, piano and the first kit", {ev(0x90, 60, 100)}, {{0, 0}, {128, 0}}},
        {"programs on melodic channels, in order, once each",
         {ev(0xC0, 71), ev(0xC3, 12), ev(0xC1, 71), ev(0xC0, 0)},
         {{0, 0}, {128, 0}, {0, 71}, {0, 12}}},
        {"a bank select sets the channel's bank for its next programs",
         {ev(0xB2, 0, 8), ev(0xC2, 4), ev(0xC1, 4), ev(0xB2, 32, 5), ev(0xC2, 5)},
         {{0, 0}, {128, 0}, {8, 4}, {0, 4}, {8, 5}}},
        {"the drum channel's programs are kits, whatever its bank select",
         {ev(0xB9, 0, 3), ev(0xC9, 25), ev(0xC9, 0)},
         {{0, 0}, {128, 0}, {128, 25}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pc98::MidiSequence seq;
        seq.events = c.events;
        EXPECT_EQ(pc98::presets_of(seq), c.presets);
    }
}

}  // namespace
