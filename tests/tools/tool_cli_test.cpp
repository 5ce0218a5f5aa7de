// The tools' command lines, alike: each answers --help on the standard output with status 0, says
// what it made in one line "tool: FILE: ..." on success, and answers a wrong command line with its
// usage on the error stream and status 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/player_process.h"

namespace {

namespace fs = std::filesystem;
using shell_test::fresh_dir;
using shell_test::run_program;
using shell_test::RunResult;
using shell_test::write_file;

// One row per program under test. The name must match the one the tool prints, since the usage
// check is built from it.
struct Tool {
    const char* name;
    const char* binary;
};
const Tool kTools[] = {{"quen-story", QUEN_STORY_BINARY},
                       {"quen-pic", QUEN_PIC_BINARY},
                       {"quen-music", QUEN_MUSIC_BINARY},
                       {"quen-game", QUEN_GAME_BINARY}};

TEST(ToolCommandLine, EveryToolAnswersHelpAndAWrongLine) {
    fs::path d = fresh_dir("tool-help");
    for (const Tool& t : kTools) {
        SCOPED_TRACE(t.name);
        RunResult r = run_program(t.binary, d, {"--help"}, {});
        EXPECT_EQ(r.status, 0);
        // rfind with position 0 can match only at the very start, so this is a prefix test: the
        // usage must come first, and what follows it is free.
        EXPECT_EQ(r.out.rfind("usage: " + std::string(t.name), 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
        // No arguments at all is the wrong line that every tool must refuse. The streams swap
        // roles here: the usage goes to the error stream and the standard output stays empty.
        r = run_program(t.binary, d, {}, {});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("usage: " + std::string(t.name), 0), 0u) << r.err;
    }
}

TEST(ToolCommandLine, EachSuccessSaysWhatWasMadeInOneLine) {
    fs::path d = fresh_dir("tool-summary");
    // Makes the game folder p whose music and art the later rows read, so a failure here stops the
    // test at once.
    RunResult game = run_program(QUEN_GAME_BINARY, d, {"new", "p"}, {});
    ASSERT_EQ(game.status, 0) << game.err;
    write_file(d / "a.story", "@story_number 3\nあ\n@page\n@end\n");
    struct Run {
        const char* binary;
        std::vector<std::string> args;
        std::string line;  // the start of the one line
    };
    const Run runs[] = {
        {QUEN_GAME_BINARY, {"new", "q"}, "quen-game: a new game in q: "},
        {QUEN_STORY_BINARY, {"compile", "a.story", "-o", "out"}, "quen-story: out: 1 story compiled"},
        {QUEN_STORY_BINARY, {"check", "a.story"}, "quen-story: 1 source checked"},
        {QUEN_STORY_BINARY, {"decompile", "out/STORY03.ADV", "-o", "back.story"}, "quen-story: back.story: story 3"},
        {QUEN_MUSIC_BINARY, {"p/music/title.txt", "BGM01.PAI"}, "quen-music: BGM01.PAI: "},
        {QUEN_PIC_BINARY, {"--fit", "p/art/title.png", "PIC000.MI3"}, "quen-pic: PIC000.MI3: 640 x 400"},
        {QUEN_PIC_BINARY, {"preview", "PIC000.MI3", "look.png"}, "quen-pic: look.png: "},
        {QUEN_GAME_BINARY, {"build", "p"}, "quen-game: p/game: "},
    };
    for (const Run& r : runs) {
        SCOPED_TRACE(r.args[0]);
        RunResult o = run_program(r.binary, d, r.args, {});
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "");
        // One newline together with the prefix test below means one line and nothing after it.
        EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 1) << o.out;
        EXPECT_EQ(o.out.rfind(r.line, 0), 0u) << o.out;
    }
}

}  // namespace
