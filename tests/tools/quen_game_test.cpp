// quen-game: a starter project builds and plays at once, a second build makes only what changed,
// and each kind of fault in a project ends the build with status 1 and a message that names its
// place and says what to do.
#include <gtest/gtest.h>

#include <filesystem>
#include <cmath>
#include <cstring>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>

#include "convert.h"
#include "pc98/mi3.h"
#include "shell/player_process.h"

namespace {

namespace fs = std::filesystem;
using shell_test::fresh_dir;
using shell_test::read_file;
using shell_test::run_program;
using shell_test::RunOptions;
using shell_test::RunResult;
using shell_test::write_file;

// Runs the built program as its own process in cwd, so a test sees the exit status and the two
// output streams a user would get. Relative paths in args are meant from cwd.
RunResult quen_game(const fs::path& cwd, const std::vector<std::string>& args, const RunOptions& opt = {}) {
    return run_program(QUEN_GAME_BINARY, cwd, args, opt);
}

// A starter project, made once and copied for each test that spoils it.
const fs::path& starter() {
    // The lambda runs at the first call only, and later calls return the same folder. Nothing may
    // build or edit in it: the copies rely on it being as "new" left it, which is why a first
    // build reports 0 up to date.
    static const fs::path dir = [] {
        fs::path d = fresh_dir("quen-game-starter") / "starter";
        RunResult r = quen_game(d.parent_path(), {"new", "starter"});
        // EXPECT, not ASSERT, because ASSERT returns without a value and this lambda must return a
        // path.
        EXPECT_EQ(r.status, 0) << r.err;
        return d;
    }();
    return dir;
}

// The project sits one level below the fresh folder, so a test can put its input script or another
// output folder beside it. Each caller passes a different name to keep the copies apart.
fs::path starter_copy(const std::string& name) {
    fs::path d = fresh_dir("quen-game-" + name) / "project";
    fs::copy(starter(), d, fs::copy_options::recursive);
    return d;
}

// Changes the first match only, so from must be long enough to hit the intended place. The file
// must exist.
void replace_in(const fs::path& f, const std::string& from, const std::string& to) {
    std::string s = *read_file(f);
    size_t at = s.find(from);
    // A missing text ends this helper but not its caller: the test is marked as failed and runs on
    // with the file unchanged.
    ASSERT_NE(at, std::string::npos) << from;
    s.replace(at, from.size(), to);
    write_file(f, s);
}

TEST(QuenGame, StarterProjectBuildsOnlyWhatChangedAndPlays) {
    fs::path d = starter_copy("play");
    RunResult r = quen_game(d, {"build"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "quen-game: ./game: 2 pictures, 1 piece of music, 5 stories (8 made, 0 up to date)\n");
    for (const char* f : {"PIC000.MI3", "PIC001.MI3", "BGM01.PAI", "STORY01.ADV", "STORY01.IDX", "STORY05.ADV",
                          "STORY05.IDX"})
        EXPECT_TRUE(fs::is_regular_file(d / "game" / f)) << f;
    // The game folder holds the game and nothing else.
    int files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(d / "game")) ++files;
    EXPECT_EQ(files, 14);  // with GAME.INF

    r = quen_game(d, {"build"});
    EXPECT_EQ(r.out, "quen-game: ./game: 2 pictures, 1 piece of music, 5 stories (0 made, 8 up to date)\n");
    replace_in(d / "stories/story02.story", "見本", "試作");
    std::string before = *read_file(d / "game/STORY01.ADV");
    r = quen_game(d, {"build", "."});
    EXPECT_EQ(r.out, "quen-game: ./game: 2 pictures, 1 piece of music, 5 stories (1 made, 7 up to date)\n");
    EXPECT_EQ(*read_file(d / "game/STORY01.ADV"), before);
    // A game file changed by hand is made again.
    write_file(d / "game/PIC001.MI3", "spoilt");
    r = quen_game(d, {"build"});
    EXPECT_NE(r.out.find("(1 made, 7 up to date)"), std::string::npos) << r.out;
    EXPECT_NE(*read_file(d / "game/PIC001.MI3"), "spoilt");

    // Play: FLAG.DAT is made first, then scenario 1 plays to its sea ending, which sets flag 1.
    write_file(d.parent_path() / "input.txt",
               "key RETURN\nframes 200\nkey RETURN\nframes 100\nkey RETURN\nframes 100\nkey RETURN\nframes 100\n");
    r = quen_game(d.parent_path(), {"play", "project", "-o", (d.parent_path() / "elsewhere").string()},
                  RunOptions{{{"QUEN_INPUT", (d.parent_path() / "input.txt").string()}, {"QUEN_MUSIC", "none"}}});
    EXPECT_EQ(r.status, 0) << r.err;
    auto flags = read_file(d.parent_path() / "elsewhere/FLAG.DAT");
    ASSERT_TRUE(flags);
    ASSERT_EQ(flags->size(), 256u);
    EXPECT_EQ((*flags)[1], '\x01');
}

// One way to spoil a fresh starter copy and the error line it must cause. The name also becomes
// part of the folder name, so it must be unique and fit for a path.
struct Fault {
    const char* name;
    std::function<void(const fs::path&)> spoil;
    // A line of the error stream: how it starts and ends, or the whole line.
    std::string start, end;
    // When true, start is the entire line and end is ignored.
    bool whole;
};

bool has_line(const std::string& text, const Fault& f) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // rfind from position 0 tests the prefix only. The length check comes before compare,
        // since a line shorter than end would make the subtraction wrap; it also stops start and
        // end from sharing characters. An empty end accepts any tail.
        if (f.whole ? line == f.start
                    : line.rfind(f.start, 0) == 0 && line.size() >= f.start.size() + f.end.size() &&
                          line.compare(line.size() - f.end.size(), f.end.size(), f.end) == 0)
            return true;
    }
    return false;
}

// Each fault's message, with {p} where the project's folder stands in its paths: nothing when the
// build runs in the project, "project/" when it runs in the folder above, so that an editor opens
// every path from where the command was typed.
TEST(QuenGame, EachFaultNamesItsPlaceAndWhatToDo) {
    const Fault faults[] = {
        {"unknown_setting", [](const fs::path& d) { replace_in(d / "game.quen", "music 1", "musik 1"); },
         R"({p}game.quen:14: error: unknown setting "musik": the settings are output, title, name, record, picture, music and story)", "", true},
        {"bad_picture_number", [](const fs::path& d) { replace_in(d / "game.quen", "picture 1 ", "picture 256 "); },
         R"({p}game.quen:11: error: write "picture N SOURCE [quen-pic options]" with N from 0 to 255)", "", true},
        {"picture_twice", [](const fs::path& d) { replace_in(d / "game.quen", "picture 1 ", "picture 0 "); },
         R"({p}game.quen:11: error: picture 0 is also made on line 10: give each picture its own number)", "", true},
        {"missing_source", [](const fs::path& d) { fs::remove(d / "art/scene.png"); },
         R"({p}game.quen:11: error: {p}art/scene.png: no such file: put it there or correct the path)", "", true},
        {"not_a_picture", [](const fs::path& d) { write_file(d / "art/scene.png", "not a picture"); },
         R"({p}game.quen:11: picture 1: {p}art/scene.png: )", "", false},
        {"bad_picture_option", [](const fs::path& d) { replace_in(d / "game.quen", "scene.png --fit", "scene.png --fat"); },
         R"({p}game.quen:11: picture 1: unknown option --fat)", "", true},
        {"music_fault", [](const fs::path& d) { replace_in(d / "music/title.txt", "tempo 84", "tempo fast"); },
         R"({p}music/title.txt:3: tempo )", "", false},
        {"story_fault", [](const fs::path& d) { replace_in(d / "stories/story02.story", "@page", "@pgae"); },
         R"({p}stories/story02.story:6:1: error: )", "", false},
        {"picture_not_made", [](const fs::path& d) { replace_in(d / "stories/story03.story", "@picture 1", "@picture 9"); },
         R"({p}stories/story03.story:4:1: error: @picture 9, but {p}game.quen makes no picture 9: add "picture 9 SOURCE" there)", "", true},
        {"music_not_made", [](const fs::path& d) { replace_in(d / "stories/story03.story", "@picture 1", "@music 3"); },
         R"({p}stories/story03.story:4:1: error: @music 3, but {p}game.quen makes no music 3: add "music 3 SOURCE" there)", "", true},
        {"story_not_made", [](const fs::path& d) { replace_in(d / "stories/story03.story", "@picture 1", "@story 7"); },
         R"({p}stories/story03.story:4:1: error: @story 7, but no story source declares @story_number 7)", "", true},
        {"title_story_missing", [](const fs::path& d) { replace_in(d / "game.quen", "story stories/story03.story\n", ""); },
         R"({p}game.quen: error: no story 3 (scenario 3 of the title menu): add "story SOURCE" for a source with @story_number 3)", "", true},
        {"title_picture_missing", [](const fs::path& d) { replace_in(d / "game.quen", "picture 0 art/title.png --fit\n", ""); },
         R"({p}game.quen: error: no picture 0, the title picture: add "picture 0 SOURCE")", "", true},
        {"story_number_twice", [](const fs::path& d) { replace_in(d / "stories/story03.story", "@story_number 3", "@story_number 2"); },
         R"({p}stories/story03.story:2:1: error: story 2 is also declared by {p}stories/story02.story: give each source its own @story_number)", "", true},
        {"unquoted_blank", [](const fs::path& d) {
             fs::rename(d / "stories/story03.story", d / "stories/story 3.story");
             replace_in(d / "game.quen", "story stories/story03.story", "story stories/story 3.story");
         },
         R"({p}game.quen:20: error: write "story SOURCE": the source's @story_number says which story it is: a name with blanks is written in double quotes, "stories/story 3.story")", "", true},
        {"unquoted_blank_picture", [](const fs::path& d) {
             fs::rename(d / "art/scene.png", d / "art/a scene.png");
             replace_in(d / "game.quen", "art/scene.png", "art/a scene.png");
         },
         R"({p}game.quen:11: error: {p}art/a: no such file: put it there or correct the path: a name with blanks is written in double quotes, "art/a scene.png")", "", true},
        {"unclosed_quote", [](const fs::path& d) { replace_in(d / "game.quen", "story stories/story03.story", "story \"stories/story03.story"); },
         R"({p}game.quen:20: error: a name in double quotes is not closed on its line (a name cannot hold a double quote or a line break))", "", true},
        {"no_project", [](const fs::path& d) { fs::remove(d / "game.quen"); },
         R"({p}game.quen: error: cannot be read: is {d} a game project? "quen-game new {d}" makes one)", "", true},
    };
    for (const Fault& f : faults) {
        for (bool from_above : {false, true}) {
            SCOPED_TRACE(std::string(f.name) + (from_above ? " from the folder above" : ""));
            fs::path d = starter_copy(f.name + std::string(from_above ? "-above" : ""));
            f.spoil(d);
            Fault expected = f;
            for (auto [from, to] : {std::pair<std::string, std::string>{"{p}", from_above ? "project/" : ""},
                                    {"{d}", from_above ? "project" : "."}})
                for (size_t at; (at = expected.start.find(from)) != std::string::npos;) expected.start.replace(at, 3, to);
            RunResult r = from_above ? quen_game(d.parent_path(), {"build", "project"}) : quen_game(d, {"build"});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(has_line(r.err, expected)) << r.err;
            EXPECT_NE(r.err.find("is not ready: mend the errors above and build again\n"), std::string::npos) << r.err;
            // Once mended, the next build makes what the faulty one could not.
            if (std::string(f.name) == "story_fault") {
                replace_in(d / "stories/story02.story", "@pgae", "@page");
                r = from_above ? quen_game(d.parent_path(), {"build", "project"}) : quen_game(d, {"build"});
                EXPECT_EQ(r.status, 0) << r.err;
            }
        }
    }
}

// A Standard MIDI File of format 1: a tempo track, then one track for each note count given (a
// note a beat on channel 1, 2, ...), each with its name.
std::string midi_file(const std::vector<int>& notes) {
    auto be = [](uint32_t v, int n) {
        std::string s;
        for (int i = n - 1; i >= 0; --i) s += char(v >> (8 * i) & 0xFF);
        return s;
    };
    auto track = [&](const std::string& events) { return "MTrk" + be(uint32_t(events.size() + 4), 4) + events + std::string("\x00\xff\x2f\x00", 4); };
    std::string out = "MThd" + be(6, 4) + be(1, 2) + be(uint32_t(notes.size() + 1), 2) + be(480, 2);
    out += track(std::string("\x00\xff\x51\x03\x07\xa1\x20", 7));
    for (size_t t = 0; t < notes.size(); ++t) {
        std::string e = std::string("\x00\xff\x03\x04", 4) + "part";
        for (int i = 0; i < notes[t]; ++i) {
            const char ch = char(t), key = char(48 + i % 24);
            // Note on at once, off 0x83 0x60 (480 ticks) later.
            e += std::string("\x00", 1) + char(0x90 | ch) + key + char(100);
            e += std::string("\x83\x60", 2) + char(0x80 | ch) + key + char(64);
        }
        out += track(e);
    }
    return out;
}

// A MIDI file named in game.quen is imported as it comes: losslessly when it fits, so that the
// build needs no other tool; when it does not, the build stops with import's choices and the
// author names one after the source. A RIFF MIDI file (.rmi) is imported too, and the options
// after a note-language source are refused.
TEST(QuenGame, MidiFilesAreImportedAsTheyCome) {
    fs::path d = starter_copy("midi");
    write_file(d / "music/small.mid", midi_file({40, 40}));
    replace_in(d / "game.quen", "music 1 music/title.txt", "music 1 music/small.mid");
    RunResult r = quen_game(d, {"build"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string bgm = *read_file(d / "game/BGM01.PAI");
    EXPECT_EQ(bgm.substr(0, 4), "MThd");
    EXPECT_LT(bgm.size(), midi_file({40, 40}).size());  // the names are left out
    // Building (and so playing) again keeps the file it made.
    r = quen_game(d, {"build"});
    EXPECT_NE(r.out.find("(0 made, 8 up to date)"), std::string::npos) << r.out;
    EXPECT_EQ(*read_file(d / "game/BGM01.PAI"), bgm);

    // Over the buffer: the build stops, names the place and lists what each choice saves.
    write_file(d / "music/big.mid", midi_file({600, 2500}));
    replace_in(d / "game.quen", "music 1 music/small.mid", "music 1 music/big.mid");
    r = quen_game(d, {"build"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("game.quen:14: music 1: music/big.mid: not written: it takes "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("  --drop-track N,...    leave out a track's notes and controllers:\n      2 \"part\": saves"),
              std::string::npos) << r.err;
    EXPECT_NE(r.err.find("game.quen:14: music 1: name what to give up after the source in game.quen, for example "
                         "\"music 1 music/big.mid --drop-track N\""),
              std::string::npos) << r.err;
    replace_in(d / "game.quen", "music 1 music/big.mid", "music 1 music/big.mid --drop-track 3");
    r = quen_game(d, {"build"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_LE(read_file(d / "game/BGM01.PAI")->size(), 16384u);

    // A RIFF MIDI file holds the same file in its data chunk.
    std::string smf = midi_file({30});
    std::string data = "data" + std::string{char(smf.size() & 0xFF), char(smf.size() >> 8 & 0xFF), 0, 0} + smf;
    std::string rmi = "RIFF" + std::string{char((data.size() + 4) & 0xFF), char((data.size() + 4) >> 8 & 0xFF), 0, 0} + "RMID" + data;
    write_file(d / "music/song.rmi", rmi);
    replace_in(d / "game.quen", "music 1 music/big.mid --drop-track 3", "music 1 music/song.rmi");
    r = quen_game(d, {"build"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(d / "game/BGM01.PAI")->substr(0, 4), "MThd");

    replace_in(d / "game.quen", "music 1 music/song.rmi", "music 1 music/title.txt --thin 16");
    r = quen_game(d, {"build"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("game.quen:14: error: --thin: the options after the source are quen-music import's, for a MIDI "
                         "file; music/title.txt is a music source"),
              std::string::npos) << r.err;
}

// The layered test game (tests/game/layers): a landscape, a girl with transparency standing in
// it and her smile as an inset at her place, and a MIDI file, built by quen-game alone and
// played. Her skin on the screen keeps its colour; the smile changes her face and nothing else.
TEST(QuenGame, LayeredGameBuildsAndKeepsTheCharactersColours) {
    fs::path d = fresh_dir("quen-game-layers") / "layers";
    fs::copy(fs::path(QUEN_SOURCE_DIR) / "tests/game/layers", d, fs::copy_options::recursive);
    fs::remove_all(d / "game");
    fs::remove_all(d / ".quen-game");
    RunResult r = quen_game(d, {"build"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "quen-game: ./game: 3 pictures, 1 piece of music, 5 stories (9 made, 0 up to date)\n");
    fs::path shots = d.parent_path() / "shots";
    fs::create_directories(shots);
    write_file(d.parent_path() / "input.txt",
               "frames 100\nkey RETURN\nuntil page\nshot scene.png\nkey RETURN\nuntil page\nshot smile.png\n"
               "key RETURN\nframes 50\n");
    r = quen_game(d, {"play"}, RunOptions{{{"QUEN_INPUT", (d.parent_path() / "input.txt").string()},
                                           {"QUEN_MUSIC", "none"}, {"QUEN_SHOTS", shots.string()}}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("(0 made, 9 up to date)"), std::string::npos) << r.out;
    const quenpic::Image scene = quenpic::read_image((shots / "scene.png").string());
    const quenpic::Image smile = quenpic::read_image((shots / "smile.png").string());
    const quenpic::Image girl = quenpic::read_image((d / "art/girl.png").string());
    ASSERT_EQ(scene.width, 640);
    // Her cheeks: the mean colour on the screen against the source's, where she is opaque.
    auto at = [](const quenpic::Image& im, int x, int y) { return &im.rgba[(size_t(y) * size_t(im.width) + size_t(x)) * 4]; };
    double want[3] = {}, got[3] = {};
    int n = 0;
    for (int y = 100; y < 115; ++y)
        for (int x = 55; x < 78; ++x) {
            if (at(girl, x, y)[3] != 255) continue;
            for (int c = 0; c < 3; ++c) want[c] += at(girl, x, y)[c], got[c] += at(scene, 400 + x, 70 + y)[c];
            ++n;
        }
    ASSERT_GT(n, 200);
    const double distance = std::hypot(want[0] / n - got[0] / n, want[1] / n - got[1] / n, want[2] / n - got[2] / n);
    std::cout << "skin: " << distance << " from the source's colour (8-bit RGB, mean of " << n << " pixels)\n";
    EXPECT_LT(distance, 10.0);
    // The smile changes only her face (above the message window, which holds other text).
    int changed = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 640; ++x) {
            const bool differs = std::memcmp(at(scene, x, y), at(smile, x, y), 3) != 0;
            if (!differs) continue;
            ++changed;
            EXPECT_TRUE(x >= 452 && x < 528 && y >= 146 && y < 198) << x << "," << y;
        }
    EXPECT_GT(changed, 50);
    // The inset is small and in the scene's colours.
    pc98::DecodedPicture a, b;
    const std::string whole = *read_file(d / "game/PIC001.MI3"), inset = *read_file(d / "game/PIC002.MI3");
    ASSERT_TRUE(pc98::decode_mi3(std::vector<uint8_t>(whole.begin(), whole.end()), a));
    ASSERT_TRUE(pc98::decode_mi3(std::vector<uint8_t>(inset.begin(), inset.end()), b));
    EXPECT_LT(b.width * b.height, 76 * 52 + 1);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(a.palette[size_t(i)], b.palette[size_t(i)]);
}

// Names with blanks, and with a #, in double quotes; a palette option that names a file is found
// from any folder; a name may start with "-".
TEST(QuenGame, QuotedNamesHoldBlanks) {
    fs::path d = starter_copy("quoted");
    ASSERT_EQ(run_program(QUEN_PIC_BINARY, d, {"--fit", "art/title.png", "art/palette.mi3"}, {}).status, 0);
    fs::rename(d / "art/scene.png", d / "art/the #1 scene.png");
    fs::rename(d / "stories/story03.story", d / "stories/story 3.story");
    replace_in(d / "game.quen", "picture 1 art/scene.png --fit",
               "picture 1 \"art/the #1 scene.png\" --fit --palette art/palette.mi3  # a comment");
    replace_in(d / "game.quen", "story stories/story03.story", "story \"stories/story 3.story\"");
    // A title is text as written: a lone quote is part of it.
    replace_in(d / "game.quen", "# title My first game", "title The 5\" disk  # a comment");
    RunResult r = quen_game(d.parent_path(), {"build", "project"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(read_file(d / "game/GAME.INF")->find("\ntitle The 5\" disk\n"), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(d / "game/PIC001.MI3"));
    EXPECT_TRUE(fs::is_regular_file(d / "game/STORY03.ADV"));
    // A name that starts with "-" reaches the tool as a file, never as an option.
    fs::rename(d / "art/title.png", d / "-title.png");
    replace_in(d / "game.quen", "picture 0 art/title.png", "picture 0 -title.png");
    r = quen_game(d, {"build"});
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(QuenGame, NewRefusesAnExistingProjectAndEveryCommandAnswersHelp) {
    fs::path d = starter_copy("again");
    std::string before = *read_file(d / "game.quen");
    RunResult r = quen_game(d.parent_path(), {"new", "project"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("exists already"), std::string::npos) << r.err;
    // The refusal must leave the project as it was, byte for byte.
    EXPECT_EQ(*read_file(d / "game.quen"), before);
    r = quen_game(d, {"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("usage: quen-game new DIR"), std::string::npos);
    // Status 2 marks a command line that is not understood, here an unknown option and then an
    // unknown command; status 1 is for faults in the project.
    EXPECT_EQ(quen_game(d, {"build", "--fast"}).status, 2);
    EXPECT_EQ(quen_game(d, {"publish"}).status, 2);
}

}  // namespace
