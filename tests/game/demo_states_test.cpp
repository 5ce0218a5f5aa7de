// Saved states on the demo game, played by the real player on the headless host: a state taken
// at each wait of a route, loaded into a fresh run that finishes the route, gives the same
// screenshots and the same FLAG.DAT as the run it was taken from; refused states say why.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "game/game_home.h"
#include "shell/player_process.h"

namespace {

namespace fs = std::filesystem;
using shell_test::fresh_dir;
using shell_test::read_file;
using shell_test::run_player;
using shell_test::write_file;

const fs::path kGame = fs::path(QUEN_BUILD_DIR) / "game";

fs::path game_copy(const std::string& name) {
    fs::path dir = fresh_dir("states-" + name);
    for (const auto& e : fs::directory_iterator(kGame)) {
        const std::string ext = e.path().extension().string();
        if (ext == ".MI3" || ext == ".PAI" || ext == ".ADV" || ext == ".IDX" || ext == ".INF")
            fs::copy_file(e.path(), dir / e.path().filename());
    }
    fs::create_directory(dir / "shots");
    EXPECT_EQ(run_player(dir, {"/i"}, {}).status, 0);
    return dir;
}

struct Played {
    int status;
    std::string err;
};

Played play(const fs::path& dir, const std::string& script, bool music = false) {
    write_file(dir / "play.txt", script);
    std::vector<std::pair<std::string, std::string>> env = {{"QUEN_INPUT", (dir / "play.txt").string()},
                                                            {"QUEN_SHOTS", (dir / "shots").string()},
                                                            {"XDG_DATA_HOME", (dir / "data").string()}};
    if (!music) env.push_back({"QUEN_MUSIC", "none"});
    auto r = run_player(dir, {}, {env});
    return {r.status, r.err};
}

// Scenario 1 by the beach and the desk: the title menu, four pages, two choices, the ending, the
// title menu again and its last entry. One command a line; a shot after each.
std::vector<std::string> route() {
    std::vector<std::string> c = {"key RETURN"};
    auto add = [&](const std::string& cmd, int n) {
        for (int i = 0; i < n; ++i) c.push_back(cmd);
    };
    add("key RETURN", 4);
    add("key DOWN", 1);
    add("key RETURN", 1);   // answer 1
    add("key RETURN", 1);
    add("key RETURN", 1);   // answer 0
    add("key RETURN", 3);
    add("key DOWN", 5);
    add("key RETURN", 1);   // the title menu's last entry
    return c;
}

// The command after which the story has ended.
constexpr size_t kStoryEnd = 11;

std::string shot_name(size_t i) { return "s" + std::to_string(i) + ".png"; }

// The route from command `from` on, with a save before each command (to `saves`/N) and a shot
// after it.
std::string script_from(size_t from, const fs::path& saves) {
    std::vector<std::string> c = route();
    std::string s;
    for (size_t i = from; i < c.size(); ++i)
        s += "save " + (saves / std::to_string(i)).string() + "\n" + c[i] + "\nshot " + shot_name(i) + "\n";
    return s;
}

// Runs the route with a state saved before each command, then from each state given (all when
// none are) a fresh run that loads it and finishes the route: the same screenshots, the same
// FLAG.DAT.
void route_from_states(const std::string& name, bool music, std::vector<size_t> from) {
    fs::path ref = game_copy(name);
    fs::path saves = ref / "saves";
    Played a = play(ref, script_from(0, saves), music);
    ASSERT_EQ(a.status, 0) << a.err;
    auto ref_flags = read_file(ref / "FLAG.DAT");
    ASSERT_TRUE(ref_flags);
    const size_t n = route().size();
    for (size_t i = 0; i < n; ++i) ASSERT_TRUE(fs::exists(saves / std::to_string(i))) << "no state before command " << i;
    ASSERT_TRUE(fs::exists(ref / "shots" / shot_name(n - 2)));

    if (from.empty())
        for (size_t i = 1; i < n; ++i) from.push_back(i);
    for (size_t i : from) {
        SCOPED_TRACE("state before command " + std::to_string(i) + " (" + route()[i] + ")");
        fs::path dir = game_copy(name + "-from" + std::to_string(i));
        // A state loaded at the title menu after the story finds the flag file that the story
        // wrote at its end: the file on disk is the program's, the state changes only memory.
        if (i > kStoryEnd) write_file(dir / "FLAG.DAT", *ref_flags);
        Played b = play(dir, "load " + (saves / std::to_string(i)).string() + "\n" + script_from(i, dir / "saves"), music);
        ASSERT_EQ(b.status, 0) << b.err;
        for (size_t k = i; k < n; ++k) {
            auto want = read_file(ref / "shots" / shot_name(k));
            auto got = read_file(dir / "shots" / shot_name(k));
            // The last command ends the program before its shot.
            EXPECT_EQ(want.has_value(), got.has_value()) << shot_name(k);
            EXPECT_TRUE(want == got) << "screenshot after command " << k << " differs";
        }
        EXPECT_TRUE(read_file(dir / "FLAG.DAT") == ref_flags) << "FLAG.DAT differs";
    }
}

TEST(DemoStates, EveryWaitOfARouteLoadsAndFinishesAsTheRunItCameFrom) { route_from_states("route", false, {}); }

// With the music driver, whose state goes with the machine's: a page, a choice, the title menu.
TEST(DemoStates, WithMusicTooAStateFinishesTheRoute) { route_from_states("music", true, {3, 6, 12}); }

// Back through the last pages and forward again, screen for screen; a page turned after going back
// plays on as before.
TEST(DemoStates, RollbackGoesBackAPageAndForwardAgain) {
    fs::path dir = game_copy("rollback");
    std::string s = "key RETURN\nshot p0.png\n";
    for (int i = 1; i <= 3; ++i) s += "key RETURN\nshot p" + std::to_string(i) + ".png\n";
    s += "back\nshot b2.png\nback\nshot b1.png\nback\nshot b0.png\n";
    s += "forward\nshot f1.png\nforward\nshot f2.png\n";
    s += "key RETURN\nshot n3.png\nback\nshot n2.png\nforward\nshot n3again.png\nforward\nshot n3still.png\n";
    Played p = play(dir, s);
    ASSERT_EQ(p.status, 0) << p.err;
    auto shot = [&](const std::string& n) { return read_file(dir / "shots" / (n + ".png")); };
    ASSERT_TRUE(shot("p0") && shot("p3"));
    EXPECT_FALSE(shot("p0") == shot("p1"));
    struct Same {
        const char *a, *b;
    } same[] = {{"b2", "p2"}, {"b1", "p1"}, {"b0", "p0"}, {"f1", "p1"}, {"f2", "p2"},
                {"n3", "p3"}, {"n2", "p2"}, {"n3again", "p3"}, {"n3still", "p3"}};
    for (const Same& c : same) {
        ASSERT_TRUE(shot(c.a)) << c.a;
        EXPECT_TRUE(shot(c.a) == shot(c.b)) << c.a << " is not " << c.b;
    }
}

TEST(DemoStates, RelativeNamesLiveInTheGamesDataFolder) {
    fs::path dir = game_copy("xdg");
    fs::remove(dir / "GAME.INF");
    Played p = play(dir, "key RETURN\nsave quick\n");
    ASSERT_EQ(p.status, 0) << p.err;
    // A game folder without GAME.INF: its name and a hash of its place name its states' folder.
    fs::path want = dir / "data" / "quen" / gameinfo::identity(dir.string()) / "quick";
    EXPECT_EQ(want.parent_path().filename().string().rfind(dir.filename().string() + "-", 0), 0u) << want;
    EXPECT_TRUE(fs::exists(want)) << want;
    // Nothing but the state: the temporary file is gone.
    int files = 0;
    for (const auto& e : fs::directory_iterator(want.parent_path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
}

TEST(DemoStates, RefusedStatesSayWhy) {
    fs::path dir = game_copy("refuse");
    ASSERT_EQ(play(dir, "key RETURN\nsave good\n").status, 0);
    fs::path good = dir / "data" / "quen" / gameinfo::identity(dir.string()) / "good";
    std::string bytes = *read_file(good);
    auto variant = [&](const std::string& name, std::string b) {
        write_file(dir / name, b);
        return "./" + name;
    };
    std::string flipped = bytes;
    flipped[bytes.size() / 2] = char(flipped[bytes.size() / 2] ^ 0x40);
    std::string other_format = bytes;
    other_format[8] = 9;
    struct Case {
        std::string file, message;
    } cases[] = {
        {variant("flipped", flipped), "damaged (its checksum does not match its contents)"},
        {variant("cut", bytes.substr(0, bytes.size() - 100)), "damaged (its checksum does not match its contents)"},
        {variant("format", other_format), "made by another version of quen (state format 9; this one reads formats 1 to 2)"},
        {variant("text", "hello\n"), "not a quen state file"},
        {"./missing", "cannot be read: no such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Played p = play(dir, "load " + c.file + "\nshot never.png\n");
        EXPECT_EQ(p.status, 2);
        EXPECT_EQ(p.err, "quen: load " + c.file + ": refused: " + c.message + "\n");
    }
    // Another game: one picture changed.
    fs::path other = game_copy("other-game");
    {
        std::string pic = *read_file(other / "PIC001.MI3");
        pic.back() = char(pic.back() ^ 1);
        write_file(other / "PIC001.MI3", pic);
    }
    Played p = play(other, "load " + good.string() + "\n");
    EXPECT_EQ(p.status, 2);
    EXPECT_EQ(p.err, "quen: load " + good.string() +
                         ": refused: made for another game (the game's files are not the ones it was saved with)\n");
    EXPECT_FALSE(fs::exists(dir / "shots" / "never.png"));
}

// What a load means for FLAG.DAT. The records the game declares (GAME.INF: the endings of flags
// 1 to 3 and the gallery's flag 10) keep what the file had earned when the program writes it
// after a load; every other flag is the loaded line's. A game that declares none gets the
// loaded line's flags, as the program writes them.
std::string flags_of(const fs::path& dir) { return read_file(dir / "FLAG.DAT").value_or(""); }
std::string flag_image(std::initializer_list<std::pair<int, int>> set) {
    std::string s(256, '\0');
    for (auto [f, v] : set) s[size_t(f)] = char(v);
    return s;
}

TEST(DemoStates, ALoadNeverTakesAwayARecordEarnedInAnotherLine) {
    // Scenario 1 to its first choice, saved there; the lighthouse ending; the state loaded and
    // the beach ending; then the gallery, which counts the pictures unlocked (flag 50).
    std::string script = "key RETURN\n";
    for (int i = 0; i < 4; ++i) script += "key RETURN\n";
    script += "save first-choice\n";
    script += "key RETURN\nkey RETURN\nkey RETURN\n";                 // lighthouse, page, ask
    for (int i = 0; i < 4; ++i) script += "key RETURN\n";                // to the title menu
    script += "load first-choice\n";
    script += "key DOWN\nkey RETURN\nkey RETURN\nkey RETURN\n";      // beach, page, the desk
    for (int i = 0; i < 3; ++i) script += "key RETURN\n";                // to the title menu
    std::string gallery = script;
    for (int i = 0; i < 4; ++i) gallery += "key DOWN\n";
    gallery += "key RETURN\nkey RETURN\n";                              // the gallery's welcome
    for (int i = 0; i < 7; ++i) gallery += "key DOWN\n";
    gallery += "key RETURN\n";                                           // back to the title

    struct Case {
        const char* name;
        bool records;
        std::string script, flags;
    } cases[] = {
        {"records", true, gallery, flag_image({{1, 3}, {10, 7}, {20, 1}, {50, 3}})},
        // Without records the beach line's flags replace the lighthouse's: one ending, and the
        // gallery shows 2 of 7.
        {"no-records", false, gallery, flag_image({{1, 2}, {10, 5}, {20, 1}, {50, 2}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path dir = game_copy(std::string("records-") + c.name);
        if (!c.records) fs::remove(dir / "GAME.INF");
        Played p = play(dir, c.script);
        ASSERT_EQ(p.status, 0) << p.err;
        EXPECT_EQ(flags_of(dir), c.flags);
    }
}

TEST(DemoStates, ALoadThenAQuitFromTheGameMenu) {
    // The lighthouse ending, then the state of the first choice loaded and the game ended from
    // the in-game menu there: the program writes its flags as at any story's end.
    std::string script = "key RETURN\n";
    for (int i = 0; i < 4; ++i) script += "key RETURN\n";
    script += "save first-choice\nkey RETURN\nkey RETURN\nkey RETURN\n";
    for (int i = 0; i < 4; ++i) script += "key RETURN\n";
    script += "load first-choice\nkey STOP\nkey DOWN\nkey RETURN\nshot title.png\n";
    struct Case {
        const char* name;
        bool records;
        std::string flags;
    } cases[] = {
        // The ending and its picture stay; the day, the trust and the scratch flag are the state's.
        {"records", true, flag_image({{1, 1}, {10, 3}, {20, 1}})},
        {"no-records", false, flag_image({{10, 1}, {20, 1}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path dir = game_copy(std::string("quit-") + c.name);
        if (!c.records) fs::remove(dir / "GAME.INF");
        Played p = play(dir, script);
        ASSERT_EQ(p.status, 0) << p.err;
        EXPECT_TRUE(fs::exists(dir / "shots" / "title.png"));
        EXPECT_EQ(flags_of(dir), c.flags);
    }
}

// Two games in folders of the same name keep their states apart; a state of a game whose only
// difference is one story's text is refused by the other.
TEST(DemoStates, EachGameKeepsItsOwnStates) {
    fs::path a = fresh_dir("same-name-a") / "game", b = fresh_dir("same-name-b") / "game";
    for (const fs::path& d : {a, b}) {
        fs::create_directories(d / "shots");
        // Games that name no identity of their own (no GAME.INF), as quen-game builds a project
        // whose game.quen names none.
        for (const auto& e : fs::directory_iterator(game_copy("same-name-src")))
            if (e.is_regular_file() && e.path().filename() != "GAME.INF") fs::copy_file(e.path(), d / e.path().filename());
    }
    // In b, scenario 3 has a comma for a full stop in its first sentence.
    ASSERT_EQ(shell_test::run_program(QUEN_STORY_BINARY, b, {"decompile", "STORY03.ADV", "-o", "s.story"}, {}).status, 0);
    std::string source = *read_file(b / "s.story");
    size_t stop = source.find("。");
    ASSERT_NE(stop, std::string::npos);
    source.replace(stop, std::string("。").size(), "、");
    write_file(b / "s.story", source);
    ASSERT_EQ(shell_test::run_program(QUEN_STORY_BINARY, b, {"compile", "s.story", "-o", "."}, {}).status, 0);
    ASSERT_NE(read_file(a / "STORY03.ADV"), read_file(b / "STORY03.ADV"));
    ASSERT_EQ(read_file(a / "STORY03.IDX"), read_file(b / "STORY03.IDX"));
    // The same data folder for both, as for one player.
    auto play_in = [](const fs::path& dir, const std::string& script) {
        write_file(dir / "play.txt", script);
        return run_player(dir, {}, {{{"QUEN_INPUT", (dir / "play.txt").string()}, {"QUEN_SHOTS", (dir / "shots").string()},
                                     {"XDG_DATA_HOME", (dir.parent_path() / "data").string()},
                                     {"QUEN_MUSIC", "none"}}});
    };
    fs::path data = a.parent_path() / "data";
    fs::path b_data = b.parent_path() / "data";
    fs::create_directories(data);
    fs::create_directory_symlink(data, b_data);  // one player, one data folder
    auto saved = play_in(a, "key RETURN\nsave slot1.state\n");
    ASSERT_EQ(saved.status, 0) << saved.err;
    saved = play_in(b, "key RETURN\nkey RETURN\nsave slot1.state\n");
    ASSERT_EQ(saved.status, 0) << saved.err;
    fs::path sa = data / "quen" / gameinfo::identity(a.string()) / "slot1.state";
    fs::path sb = data / "quen" / gameinfo::identity(b.string()) / "slot1.state";
    ASSERT_NE(sa.parent_path(), sb.parent_path());
    ASSERT_TRUE(fs::exists(sa) && fs::exists(sb));
    EXPECT_NE(read_file(sa), read_file(sb));
    // Each loads its own.
    EXPECT_EQ(play_in(a, "load slot1.state\nshot a.png\n").status, 0);
    EXPECT_EQ(play_in(b, "load slot1.state\nshot b.png\n").status, 0);
    // a's state in b: refused, although only one story's text differs.
    auto r = play_in(b, "load " + sa.string() + "\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "quen: load " + sa.string() +
                         ": refused: made for another game (the game's files are not the ones it was saved with)\n");
}

TEST(DemoStates, SavingWhereTheProgramIsNotWaitingIsRefused) {
    fs::path dir = game_copy("not-waiting");
    // The break of the key comes at the next idle point, in the wait for the key's release;
    // the in-game menu's wait is not one for a state either.
    Played p = play(dir, "key RETURN\nkey STOP\nsave x\n");
    EXPECT_EQ(p.status, 2);
    EXPECT_EQ(p.err, "quen: save x: the program is not waiting at the title menu, a page end or a choice\n");
}

}  // namespace
