// quen-music import and check: a lossless rewrite renders bit for bit as the original, each lossy
// choice gives up only what it says, and check tells what the player will do.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "music/smf_tools.h"
#include "pc98/music_driver.h"
#include "pc98/music_smf.h"
#include "support/player_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testing_support::PlayerTest;
constexpr int kRate = pc98::MusicDriver::kSampleRate;

void be32(Bytes& o, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) o.push_back(uint8_t(v >> s));
}

// Events written the long way: a full status byte each time.
struct Raw {
    uint32_t delta;
    Bytes bytes;
};

void varlen(Bytes& o, uint32_t v) {
    uint8_t tmp[4];
    int n = 0;
    do {
        tmp[n++] = v & 0x7F;
        v >>= 7;
    } while (v);
    while (n--) o.push_back(uint8_t(tmp[n] | (n ? 0x80 : 0)));
}

Bytes smf(uint16_t format, uint16_t division, const std::vector<std::vector<Raw>>& tracks) {
    Bytes f = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, uint8_t(format), 0, uint8_t(tracks.size()),
               uint8_t(division >> 8), uint8_t(division)};
    for (const auto& t : tracks) {
        Bytes body;
        for (const Raw& e : t) {
            varlen(body, e.delta);
            body.insert(body.end(), e.bytes.begin(), e.bytes.end());
        }
        body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
        f.insert(f.end(), {'M', 'T', 'r', 'k'});
        be32(f, uint32_t(body.size()));
        f.insert(f.end(), body.begin(), body.end());
    }
    return f;
}

// A file as sequencers write them: a conductor track with names, a text, a tempo change and a
// time signature of 3/4 and a marker at the end; a melody with a SysEx reset, note-offs with a
// velocity, a volume ramp and pitch bends; drums on channel 10 at the same ticks. 96 ticks a
// quarter; the piece lasts the given number of bars.
Bytes messy_file(int bars = 4) {
    std::vector<Raw> conductor = {
        {0, {0xFF, 0x03, 5, 'S', 'o', 'n', 'g', '!'}},
        {0, {0xFF, 0x01, 4, 't', 'e', 'x', 't'}},
        {0, {0xFF, 0x58, 4, 3, 2, 24, 8}},
        {0, {0xFF, 0x51, 3, 0x07, 0xA1, 0x20}},  // 120 a minute
        {96, {0xFF, 0x06, 2, 'A', '!'}},
        {96, {0xFF, 0x51, 3, 0x09, 0x27, 0xC0}},  // 100 a minute
        {uint32_t(bars * 288 - 192), {0xFF, 0x06, 1, 'E'}},
    };
    std::vector<Raw> melody = {
        {0, {0xFF, 0x03, 6, 'M', 'e', 'l', 'o', 'd', 'y'}},
        {0, {0xF0, 5, 0x7E, 0x7F, 0x09, 0x01, 0xF7}},
        {0, {0xC0, 73}},
        {0, {0xB0, 7, 100}},
    };
    std::vector<Raw> drums = {{0, {0xFF, 0x03, 5, 'D', 'r', 'u', 'm', 's'}}};
    for (int beat = 0; beat < 3 * bars; ++beat) {
        uint8_t key = uint8_t(60 + beat % 7);
        // 96 ticks a beat: the note at 0, the ramp at 0, 20, 40 and 60, the note's end at 76.
        melody.push_back({beat ? 20u : 0u, {0x90, key, uint8_t(80 + beat % 30)}});
        for (int step = 0; step < 4; ++step) {
            melody.push_back({step ? 20u : 0u, {0xB0, 7, uint8_t(100 + step * 5)}});
            melody.push_back({0, {0xE0, 0x00, uint8_t(0x40 + step * 4)}});
        }
        melody.push_back({16, {0x80, key, 64}});
        drums.push_back({beat ? 60u : 0u, {0x99, 36, 100}});
        drums.push_back({30, {0x89, 36, 40}});
        drums.push_back({6, {0x99, 42, 70}});
    }
    drums.push_back({54, {0x89, 42, 0}});
    return smf(1, 96, {conductor, melody, drums});
}

class SmfImportTest : public PlayerTest {
protected:
    // Seconds of the piece through the music driver, headless.
    std::vector<int16_t> render(const Bytes& piece, double seconds) {
        boot();
        EXPECT_EQ(m->music().presence(), 1);
        uint8_t* buf = m->conventional(m->music().buffer(), pc98::MusicDriver::kBufferBytes);
        std::fill(buf, buf + pc98::MusicDriver::kBufferBytes, uint8_t(0));
        std::copy(piece.begin(), piece.end(), buf);
        m->music().start(0);
        std::vector<int16_t> out(size_t(seconds * kRate) * 2);
        for (size_t at = 0; at < out.size(); at += 2 * 1000)
            pc98::MusicDriver::render(&m->music(), out.data() + at, int(std::min<size_t>(1000, (out.size() - at) / 2)));
        return out;
    }
};

TEST_F(SmfImportTest, LosslessRewriteIsSmallerAndRendersBitForBit) {
    Bytes orig = messy_file();
    auto want = render(orig, 9.0);  // past the loop point (about 7 s)
    ASSERT_GT(std::count_if(want.begin(), want.end(), [](int16_t v) { return v != 0; }), 100000);
    for (int format : {-1, 0, 1}) {
        SCOPED_TRACE(format);
        music::ImportOptions o;
        o.format = format;
        music::ImportResult r = music::import_smf(orig, o);
        EXPECT_LT(r.smf.size(), orig.size() * 9 / 10);
        EXPECT_TRUE(format == -1 || r.format == format);
        EXPECT_TRUE(render(r.smf, 9.0) == want) << "the rewrite sounds different";
        // Nothing is left out without a word: the SysEx reset and the names, text and marker.
        ASSERT_EQ(r.dropped.size(), 2u);
        EXPECT_EQ(r.dropped[0], "6 meta events that do not change the sound (marker 2, text 1, track name 3)");
        EXPECT_EQ(r.dropped[1], "1 SysEx message, which the player ignores");
        // A second import finds nothing more to take out.
        EXPECT_EQ(music::import_smf(r.smf, o).smf, r.smf);
    }
}

TEST_F(SmfImportTest, ABrokenTrackIsReportedAndItsTailLeftOut) {
    Bytes orig = messy_file();
    // The drum track's fourth event: a status byte where its key belongs.
    size_t drums = orig.size() - 4;
    for (size_t i = 14; i + 4 < orig.size(); ++i)
        if (orig[i] == 'M' && orig[i + 3] == 'k') drums = i;  // the last track chunk
    orig[drums + 8 + 9 + 4 * 3 + 2] = 0x99;
    music::ImportResult r = music::import_smf(orig, {});
    EXPECT_TRUE(render(r.smf, 4.0) == render(orig, 4.0));
    ASSERT_FALSE(r.dropped.empty());
    EXPECT_NE(r.dropped[0].find("track 3 breaks off at byte"), std::string::npos) << r.dropped[0];
    EXPECT_NE(r.dropped[0].find("do not play in the player either"), std::string::npos) << r.dropped[0];
}

// The events the driver plays, as (frame, status, data1, data2).
using Played = std::vector<std::tuple<int64_t, int, int, int>>;
Played played(const Bytes& b, int64_t* loop = nullptr) {
    auto seq = pc98::read_smf(b, kRate);
    Played p;
    if (!seq) return p;
    for (const auto& e : seq->events) {
        int st = e.status, d2 = e.data2;
        if ((st >> 4) == 0x8) {
            st = 0x90 | (st & 0x0F);
            d2 = 0;
        }
        p.emplace_back(e.frame, st, e.data1, d2);
    }
    if (loop) *loop = seq->loop_frames;
    return p;
}

bool is_continuous(int status, int d1) {
    int k = status >> 4;
    return k == 0xE || k == 0xD || k == 0xA || (k == 0xB && d1 == 7);
}

TEST(SmfImport, EachLossyChoiceDoesOnlyWhatItSays) {
    Bytes orig = messy_file();
    int64_t loop = 0;
    Played all = played(orig, &loop);
    auto without = [&](auto drop) {
        Played p;
        for (const auto& e : all)
            if (!drop(e)) p.push_back(e);
        return p;
    };
    auto imported = [&](music::ImportOptions o, int64_t* l = nullptr) { return played(music::import_smf(orig, o).smf, l); };

    {
        SCOPED_TRACE("drop the melody track: its events go, the tempo it does not hold stays");
        music::ImportOptions o;
        o.drop_tracks = {2};
        int64_t l = 0;
        EXPECT_EQ(imported(o, &l), without([](const auto& e) { return (std::get<1>(e) & 0x0F) == 0; }));
        EXPECT_EQ(l, loop);
    }
    {
        SCOPED_TRACE("drop the conductor track: nothing plays differently, its tempo stays");
        music::ImportOptions o;
        o.drop_tracks = {1};
        EXPECT_EQ(imported(o), all);
    }
    {
        SCOPED_TRACE("drop channel 10");
        music::ImportOptions o;
        o.drop_channels = {10};
        int64_t l = 0;
        EXPECT_EQ(imported(o, &l), without([](const auto& e) { return (std::get<1>(e) & 0x0F) == 9; }));
        EXPECT_EQ(l, loop);
    }
    {
        SCOPED_TRACE("thin to one change a 1/8 note");
        music::ImportOptions o;
        o.thin = 8;
        Played t = imported(o);
        // Everything else untouched, in order; of the streams, a subset.
        Played others, streams, kept;
        for (const auto& e : all) (is_continuous(std::get<1>(e), std::get<2>(e)) ? streams : others).push_back(e);
        Played t_others;
        for (const auto& e : t) (is_continuous(std::get<1>(e), std::get<2>(e)) ? kept : t_others).push_back(e);
        EXPECT_EQ(t_others, others);
        EXPECT_LT(kept.size(), streams.size() / 2 + 1);
        std::multiset<std::tuple<int64_t, int, int, int>> pool(streams.begin(), streams.end());
        for (const auto& e : kept) {
            auto it = pool.find(e);
            ASSERT_NE(it, pool.end()) << "a change that was not there";
            pool.erase(it);
        }
        // The value each stream ends each beat with is kept (a 1/8 note is 48 ticks: the last
        // change of a beat's ramp lies in its second half).
        EXPECT_EQ(std::get<3>(kept.back()), std::get<3>(streams.back()));
    }
    {
        SCOPED_TRACE("end after 2 bars");
        music::ImportOptions o;
        o.bars = 2;
        int64_t l = 0;
        Played t = imported(o, &l);
        // Two bars of 3/4: 6 quarters, the first two at 120 a minute, the rest at 100.
        int64_t cut = kRate + 4 * kRate * 6 / 10;
        EXPECT_EQ(l, cut);
        Played before = without([&](const auto& e) { return std::get<0>(e) >= cut; });
        Played head(t.begin(), t.begin() + long(std::min(t.size(), before.size())));
        EXPECT_EQ(head, before);
        for (size_t i = before.size(); i < t.size(); ++i) {  // only the ends of notes still sounding
            EXPECT_EQ(std::get<0>(t[i]), cut);
            EXPECT_EQ(std::get<1>(t[i]) >> 4, 0x9);
            EXPECT_EQ(std::get<3>(t[i]), 0);
        }
    }
}

TEST(SmfImport, TakesTheStandardMidiFileOutOfARiffMidiFile) {
    Bytes smf_bytes = messy_file();
    Bytes rmid = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'R', 'M', 'I', 'D', 'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0,
                  'd', 'a', 't', 'a'};
    for (int s = 0; s < 32; s += 8) rmid.push_back(uint8_t(smf_bytes.size() >> s));
    rmid.insert(rmid.end(), smf_bytes.begin(), smf_bytes.end());
    music::ImportResult r = music::import_smf(rmid, {});
    EXPECT_EQ(r.smf, music::import_smf(smf_bytes, {}).smf);
    EXPECT_EQ(r.dropped.front(), "the RIFF wrapping of the Standard MIDI File inside");
    EXPECT_NE(music::check_smf("x.rmi", rmid).text.find("a RIFF MIDI file (RMID)"), std::string::npos);
}

TEST(SmfImport, AGapLongerThanOneDeltaTimeSurvivesTheRewrite) {
    // Two markers between two notes, each delta near the four-byte limit: the markers go, and the
    // gap they leave is longer than one delta time can say. SMPTE time, 1000 ticks a second.
    Bytes f = smf(0, 0xE728, {{{0, {0x90, 60, 100}}, {0x0FFFFFF0, {0xFF, 0x06, 1, 'a'}},
                               {0x0FFFFFF0, {0xFF, 0x06, 1, 'b'}}, {5, {0x90, 60, 0}}}});
    music::ImportResult r = music::import_smf(f, {});  // checks that it plays the same
    EXPECT_EQ(played(r.smf), played(f));
    EXPECT_EQ(std::get<0>(played(r.smf).back()), int64_t(std::llround((2.0 * 0x0FFFFFF0 + 5) / 1000 * kRate)));
}

TEST(SmfImport, BadChoicesAndUnplayableFilesAreErrors) {
    Bytes orig = messy_file();
    auto fails = [&](music::ImportOptions o, const std::string& says, Bytes f = {}) {
        SCOPED_TRACE(says);
        try {
            music::import_smf(f.empty() ? orig : f, o);
            ADD_FAILURE() << "imported";
        } catch (const music::ImportError& e) {
            EXPECT_NE(std::string(e.what()).find(says), std::string::npos) << e.what();
        }
    };
    music::ImportOptions o;
    o.drop_tracks = {4};
    fails(o, "--drop-track 4: the file has tracks 1 to 3");
    o = {};
    o.drop_channels = {17};
    fails(o, "channels are 1 to 16");
    o = {};
    o.bars = 4;
    fails(o, "--bars 4: the piece has 4 bars");
    fails({}, "nothing to play: not a Standard MIDI File", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0});
    o = {};
    o.drop_channels = {1, 10};
    fails(o, "nothing is left to play");
}

TEST(SmfImport, AdviceForAFileThatDoesNotFitOffersChoicesThatWork) {
    Bytes big = messy_file(200);  // some 40 KB, over the buffer even when rewritten
    music::ImportResult r = music::import_smf(big, {});
    ASSERT_GT(r.smf.size(), pc98::MusicDriver::kBufferBytes);
    std::string a = music::fitting_advice(big, {}, r.smf.size());
    EXPECT_NE(a.find("more than the player's 16,384"), std::string::npos) << a;
    for (const char* opt : {"--drop-track", "--drop-channel", "--thin", "--bars"}) EXPECT_NE(a.find(opt), std::string::npos) << opt;
    auto at = a.find("up to ");
    ASSERT_NE(at, std::string::npos) << a;
    int bars = std::stoi(a.substr(at + 6));
    music::ImportOptions o;
    o.bars = bars;
    EXPECT_LE(music::import_smf(big, o).smf.size(), pc98::MusicDriver::kBufferBytes);
    o.bars = bars + 1;
    EXPECT_GT(music::import_smf(big, o).smf.size(), pc98::MusicDriver::kBufferBytes);
}

TEST(SmfCheck, TellsWhatThePlayerDoes) {
    Bytes fits = messy_file();
    music::CheckReport r = music::check_smf("BGM01.PAI", fits);
    EXPECT_TRUE(r.ok) << r.text;
    for (const char* says : {"fits the player's buffer", "format 1, 3 tracks, 96 ticks a quarter, tempo 100 to 120",
                             "loop: 4 bars", "\"Melody\"", "left out by the player: 1 SysEx message",
                             "import: a lossless rewrite takes"})
        EXPECT_NE(r.text.find(says), std::string::npos) << says << "\n" << r.text;

    Bytes big = messy_file(200);
    r = music::check_smf("big.mid", big);
    EXPECT_FALSE(r.ok);
    for (const char* says : {"more than the player's buffer holds", "the buffer ends inside it: plays to bar",
                             "lies past the buffer: not played", "too many: import lists what could be given up"})
        EXPECT_NE(r.text.find(says), std::string::npos) << says << "\n" << r.text;

    r = music::check_smf("notes.txt", Bytes{'h', 'e', 'l', 'l', 'o'});
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.text.find("nothing to play: not a Standard MIDI File (it begins \"hell\")"), std::string::npos) << r.text;
}

// The command line: import writes only a file that fits and says what it left out; check's
// status says whether every file plays as written; the compiler's form still works.
TEST(QuenMusicCommand, ImportWritesOnlyWhatFitsAndCheckTellsByItsStatus) {
    namespace fs = std::filesystem;
    fs::path dir = fs::path(::testing::TempDir()) / "quen_music_cli";
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto put = [&](const char* name, const Bytes& b) {
        std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    };
    put("small.mid", messy_file());
    put("big.mid", messy_file(200));
    std::ofstream(dir / "tune.txt") << "part a channel 1\nc1 |\n";
    auto run = [&](const std::string& args) {
        std::string cmd = std::string(QUEN_MUSIC_BINARY) + " " + args + " >" + (dir / "out.txt").string() + " 2>" +
                          (dir / "err.txt").string();
        int st = std::system(cmd.c_str());
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    };
    auto text = [&](const char* name) {
        std::ifstream f(dir / name);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    };
    const std::string d = dir.string() + "/";
    EXPECT_EQ(run("import " + d + "small.mid -o " + d + "BGM01.PAI"), 0) << text("err.txt");
    EXPECT_TRUE(fs::exists(dir / "BGM01.PAI"));
    EXPECT_NE(text("out.txt").find("left out: 1 SysEx message"), std::string::npos) << text("out.txt");
    EXPECT_NE(text("out.txt").find("plays exactly as the original"), std::string::npos) << text("out.txt");

    EXPECT_EQ(run("import " + d + "big.mid -o " + d + "BGM02.PAI"), 1);
    EXPECT_FALSE(fs::exists(dir / "BGM02.PAI"));
    EXPECT_NE(text("err.txt").find("not written: it takes"), std::string::npos) << text("err.txt");
    EXPECT_NE(text("err.txt").find("--bars N"), std::string::npos) << text("err.txt");
    EXPECT_EQ(run("import " + d + "big.mid -o " + d + "BGM02.PAI --drop-channel 10 --thin 4"), 0) << text("err.txt");
    EXPECT_NE(text("out.txt").find("as asked, channel 10:"), std::string::npos) << text("out.txt");
    EXPECT_NE(text("out.txt").find("with what was given up as asked"), std::string::npos) << text("out.txt");

    EXPECT_EQ(run("check " + d + "small.mid " + d + "BGM02.PAI"), 0) << text("out.txt");
    EXPECT_EQ(run("check " + d + "small.mid " + d + "big.mid"), 1);
    EXPECT_EQ(run("import " + d + "small.mid -o " + d + "x.PAI --thin"), 2);
    EXPECT_EQ(run("import " + d + "small.mid -o " + d + "x.PAI --bars 9"), 1);
    EXPECT_FALSE(fs::exists(dir / "x.PAI"));
    EXPECT_EQ(run(""), 2);
    EXPECT_EQ(run(d + "tune.txt " + d + "BGM03.PAI"), 0) << text("err.txt");
    EXPECT_TRUE(fs::exists(dir / "BGM03.PAI"));
    fs::remove_all(dir);
}

}  // namespace
