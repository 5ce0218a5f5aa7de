// After a fatal error the player names the file: which one, in which folder, and why, on one line
// of the error stream after its own message, which stays exactly as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "shell/player_process.h"

namespace {

namespace fs = std::filesystem;
using shell_test::fresh_dir;
using shell_test::read_file;
using shell_test::run_player;
using shell_test::RunOptions;
using shell_test::write_file;

fs::path demo_game() { return fs::path(QUEN_BUILD_DIR) / "game"; }

// A copy of the demo game with a zeroed FLAG.DAT, readable by everybody.
fs::path game_copy(const std::string& name) {
    // The case name becomes part of the folder name, so each case works on its own copy and can
    // damage it freely.
    fs::path d = fresh_dir("file-report-" + name);
    for (const auto& e : fs::directory_iterator(demo_game()))
        if (e.is_regular_file()) fs::copy_file(e.path(), d / e.path().filename());
    write_file(d / "FLAG.DAT", std::string(256, '\0'));
    // Some cases run the player as another user than the one who made these files. Opening
    // everything up first means that such a case fails only for the one permission its spoil step
    // takes away.
    fs::permissions(d, fs::perms(0777));
    for (const auto& e : fs::directory_iterator(d)) fs::permissions(e.path(), fs::perms(0666));
    return d;
}

struct Case {
    const char* name;
    // Gets the finished copy and damages it before the player starts.
    std::function<void(const fs::path&)> spoil;
    std::string input;        // input script
    std::string message;      // the player's own message, unchanged
    std::string file;         // the file the extra line names
    std::string why;          // part of the reason it gives
    // Set for the cases that rely on permission bits, because root passes over those and would
    // read or write the file all the same.
    bool unprivileged = false;
    std::vector<std::string> args = {};
};

const std::string kScenario1 = "key RETURN\nframes 30\n";
const std::string kEndOnly = "\x22\x0C";

TEST(FileReport, EachFailedFileIsNamedWithItsFolderAndWhy) {
    // These helpers return a closure that runs after they have returned, so the name and the bytes
    // are captured by value; references to the parameters would dangle.
    auto remove = [](const char* f) { return [f](const fs::path& d) { fs::remove(d / f); }; };
    auto put = [](const char* f, std::string bytes) {
        return [f, bytes](const fs::path& d) { write_file(d / f, bytes); };
    };
    auto folder = [](const char* f) {
        return [f](const fs::path& d) {
            // The file has to go first: create_directory fails while a regular file has that name.
            fs::remove(d / f);
            fs::create_directory(d / f);
        };
    };
    const Case cases[] = {
        {"flags_missing", remove("FLAG.DAT"), kScenario1, "Flag file can not read open.(0)", "FLAG.DAT",
         "missing: \"quen /i\""},
        {"flags_a_folder", folder("FLAG.DAT"), kScenario1, "Flag file can not read open.(0)", "FLAG.DAT",
         "a folder"},
        {"flags_unreadable", [](const fs::path& d) { ::chmod((d / "FLAG.DAT").c_str(), 0200); }, kScenario1,
         "Flag file can not read open.(0)", "FLAG.DAT", "cannot be read", true},
        {"flags_read_only", [](const fs::path& d) { ::chmod((d / "FLAG.DAT").c_str(), 0444); }, "",
         "Flag file can not write open.(0)", "FLAG.DAT", "cannot be written", true, {"/i"}},
        {"folder_read_only", [](const fs::path& d) {
             // The order matters: once the folder is 0555, an ordinary owner can no longer delete
             // from it. FLAG.DAT must be gone so that the reason given concerns the folder and not
             // an existing file.
             fs::remove(d / "FLAG.DAT");
             ::chmod(d.c_str(), 0555);
         }, "", "Flag file can not write open.(0)", "FLAG.DAT", "the folder takes no new file", true, {"/i"}},
        {"script_missing", remove("STORY01.ADV"), kScenario1, "Can not read story files.(1)", "STORY01.ADV",
         "missing"},
        {"table_missing", remove("STORY01.IDX"), kScenario1, "Can not read story files.(1)", "STORY01.IDX",
         "missing"},
        {"script_too_large", put("STORY01.ADV", std::string(64001, '\x01')), kScenario1,
         "Can not read story files.(1)", "STORY01.ADV", "too large: 64001 bytes, at most 64000"},
        {"table_too_large", put("STORY01.IDX", std::string(2049, '\0')), kScenario1,
         "Can not read story files.(1)", "STORY01.IDX", "too large: 2049 bytes, at most 2048"},
        {"label_outside_the_table", [](const fs::path& d) {
             // The explicit length 4 keeps the zero byte inside the script; without it the string
             // would end after two bytes. The table written next has 2048 bytes, exactly the
             // accepted maximum, so its size is no reason to fail and the script is the file
             // named.
             write_file(d / "STORY01.ADV", std::string("\x22\x01\x00\x04", 4));
             write_file(d / "STORY01.IDX", std::string(2048, '\0'));
         }, kScenario1, "Can not read story files.(1)", "STORY01.ADV", "jumps to a label"},
        {"picture_missing", remove("PIC000.MI3"), "", "CG file draw error.(0)", "PIC000.MI3", "missing"},
        {"picture_not_a_picture", put("PIC000.MI3", "GIF89a and more"), "", "CG file draw error.(0)",
         "PIC000.MI3", "not a picture file of this player"},
        {"picture_too_large", put("PIC000.MI3", std::string(64001, '\0')), "", "CG file draw error.(0)",
         "PIC000.MI3", "too large: 64001 bytes, at most 64000"},
        {"picture_a_folder", folder("PIC000.MI3"), "", "CG file draw error.(0)", "PIC000.MI3", "a folder"},
        {"music_missing", remove("BGM01.PAI"), "", "BGM file can not open.(1)", "BGM01.PAI", "missing"},
        {"music_unreadable", [](const fs::path& d) { ::chmod((d / "BGM01.PAI").c_str(), 0200); }, "",
         "BGM file can not open.(1)", "BGM01.PAI", "cannot be read", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path d = game_copy(c.name);
        // Written before spoil runs, since spoil may take away the right to create files here. An
        // empty input means no file and no QUEN_INPUT: the picture and music cases are expected to
        // fail without one.
        if (!c.input.empty()) write_file(d / "input.txt", c.input);
        c.spoil(d);
        RunOptions opt;
        if (!c.input.empty()) opt.env.emplace_back("QUEN_INPUT", (d / "input.txt").string());
        opt.env.emplace_back("LC_ALL", "C");
        opt.as_unprivileged_user = c.unprivileged;
        auto r = run_player(d, c.args, opt);
        ::chmod(d.c_str(), 0777);
        // Checked only after the folder is writable again, because a failing ASSERT below leaves
        // the test at once and would otherwise leave a 0555 folder behind.
        EXPECT_EQ(r.status, 1) << r.err;
        // For flags_missing this is "Flag file can not read open.(0)", a carriage return and
        // newline, then "quen: FLAG.DAT in", the folder and a colon. Searching for it as one
        // string proves that the extra line follows the message directly.
        std::string expected = c.message + "\r\nquen: " + c.file + " in " + d.string() + ": ";
        size_t at = r.err.find(expected);
        ASSERT_NE(at, std::string::npos) << r.err;
        // What remains is the reason, cut at the newline so that the expected words must stand on
        // the same line as the file name.
        std::string line = r.err.substr(at + expected.size());
        line = line.substr(0, line.find('\n'));
        EXPECT_NE(line.find(c.why), std::string::npos) << line;
    }
}

// Started in a folder that holds no game at all, the player also says how to name a game folder
// and where the demo game is (beside the program: the build's own here); a game that lacks a
// file is a game, and gets no such line.
TEST(FileReport, AFolderWithoutAGameNamesQuenGameAndTheDemo) {
    fs::path empty = fresh_dir("file-report-no-game");
    auto r = run_player(empty, {}, RunOptions{{{"LC_ALL", "C"}}, false, -1});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "BGM file can not open.(1)\r\nquen: BGM01.PAI in " + empty.string() + ": missing\n"
                     "quen: " + empty.string() + " holds no game: run quen in a game folder, or name one with QUEN_GAME=DIR\n"
                     "quen: to play the demo game: QUEN_GAME=" + demo_game().string() + " quen\n");
    fs::path game = game_copy("no-music");
    fs::remove(game / "BGM01.PAI");
    r = run_player(game, {}, RunOptions{{{"LC_ALL", "C"}}, false, -1});
    EXPECT_EQ(r.err, "BGM file can not open.(1)\r\nquen: BGM01.PAI in " + game.string() + ": missing\n");
}

// FluidSynth is loaded when the music starts: a library that cannot be loaded is named, with the
// package that holds it, and the game plays on silent. (A broken file of its name that the loader
// finds first stands for one that is missing.)
TEST(FileReport, ASynthesizerLibraryThatCannotBeLoadedIsNamedWithItsPackage) {
    fs::path d = game_copy("no-synthesizer");
    fs::create_directory(d / "lib");
    write_file(d / "lib" / "libfluidsynth.so.3", "");
    write_file(d / "input.txt", "frames 30\n");
    auto r = run_player(d, {}, RunOptions{{{"QUEN_INPUT", (d / "input.txt").string()},
                                           {"LD_LIBRARY_PATH", (d / "lib").string()}}, false, -1});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("quen: no music: the synthesizer cannot be set up: FluidSynth's library "
                         "libfluidsynth.so.3 cannot be loaded: "),
              std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" (Debian's package libfluidsynth3 has it); the game goes on silent"), std::string::npos)
        << r.err;
}

// Errors that concern no file, or a file found sound, add no line.
TEST(FileReport, AColourErrorNamesNoFile) {
    fs::path d = game_copy("colour");
    write_file(d / "STORY01.ADV", std::string("\x22\x0A\x05", 3));
    write_file(d / "input.txt", kScenario1);
    auto r = run_player(d, {}, RunOptions{{{"QUEN_INPUT", (d / "input.txt").string()}}, false, -1});
    EXPECT_EQ(r.status, 1);
    // The whole error stream is compared, not searched as above, so one extra line naming a file
    // would fail. The 5 is also the last byte of the script written here.
    EXPECT_EQ(r.err, "Color code is bad.(5)\r\n");
}

TEST(FileReport, HeadlessWithoutAnInputScriptSaysThereIsNothingToPlay) {
    fs::path d = game_copy("no-input");
    // The picture and music cases run without an input script too, but end with 1. With an intact
    // copy the player gets as far as noticing that it has no input, and that counts as success.
    auto r = run_player(d, {}, RunOptions{});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("nothing to play"), std::string::npos) << r.err;
    // The command line's own paths play nothing and say nothing.
    EXPECT_EQ(run_player(d, {"/i"}, RunOptions{}).err, "");
    EXPECT_EQ(read_file(d / "FLAG.DAT"), std::string(256, '\0'));
}

}  // namespace
