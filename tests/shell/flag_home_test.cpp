// A game folder named with QUEN_GAME: played from anywhere, its flags saved in the folder when it
// takes them, else under $XDG_DATA_HOME/quen/NAME, seeded from the folder's own FLAG.DAT. Played
// from the game folder itself, nothing changes: a read-only folder fails as it always did.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "game/game_home.h"
#include "shell/player_process.h"

namespace {

namespace fs = std::filesystem;
using shell_test::fresh_dir;
using shell_test::kNeedsOtherUser;
using shell_test::kNobody;
using shell_test::kUnset;
using shell_test::other_user_available;
using shell_test::read_file;
using shell_test::run_player;
using shell_test::RunOptions;
using shell_test::write_file;

std::string pattern() {
    std::string s(256, '\0');
    for (int i = 0; i < 256; ++i) s[size_t(i)] = char(i * 5 + 1);
    return s;
}

// A copy of the demo game whose story 1 sets flag 0 to 77h and ends, inside a folder "games".
struct Folders {
    fs::path root, game, data, elsewhere;
};
Folders make(const std::string& name) {
    Folders s;
    s.root = fresh_dir("flag-home-" + name);
    s.game = s.root / "games" / "seaside";
    s.data = s.root / "data";
    s.elsewhere = s.root / "elsewhere";
    fs::create_directories(s.game);
    fs::create_directories(s.data);
    fs::create_directories(s.elsewhere);
    for (const auto& e : fs::directory_iterator(fs::path(QUEN_BUILD_DIR) / "game"))
        if (e.is_regular_file()) fs::copy_file(e.path(), s.game / e.path().filename());
    write_file(s.game / "STORY01.ADV", std::string("\x22\x04\x00\x01\x77\x22\x0C", 7));
    write_file(s.root / "input.txt", "key RETURN\nframes 30\n");
    for (const auto& e : fs::recursive_directory_iterator(s.root))
        fs::permissions(e.path(), e.is_directory() ? fs::perms(0755) : fs::perms(0644));
    fs::permissions(s.root, fs::perms(0755));
    ::chown(s.data.c_str(), kNobody, kNobody);
    ::chown(s.elsewhere.c_str(), kNobody, kNobody);
    return s;
}

RunOptions as_user(const Folders& s, bool named) {
    RunOptions o;
    o.as_unprivileged_user = true;
    o.env = {{"QUEN_INPUT", (s.root / "input.txt").string()}, {"XDG_DATA_HOME", s.data.string()},
             {"QUEN_MUSIC", "none"}, {"LC_ALL", "C"}};
    if (named) o.env.emplace_back("QUEN_GAME", s.game.string());
    return o;
}

TEST(FlagHome, ANamedReadOnlyFolderKeepsItsFlagsUnderXdgDataHome) {
    if (!other_user_available()) GTEST_SKIP() << kNeedsOtherUser;
    for (bool seeded : {false, true}) {
        SCOPED_TRACE(seeded ? "with a FLAG.DAT to start from" : "without FLAG.DAT");
        Folders s = make(seeded ? "seeded" : "fresh");
        if (seeded) write_file(s.game / "FLAG.DAT", pattern());
        // The game's identity names the folder: the demo's GAME.INF says "quen-demo".
        fs::path flags = s.data / "quen" / "quen-demo" / "FLAG.DAT";
        if (!seeded) {
            // The reset makes the flag file, as it would in the game folder.
            auto r = run_player(s.elsewhere, {"/i"}, as_user(s, true));
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(read_file(flags), std::string(256, '\0'));
        }
        auto r = run_player(s.elsewhere, {}, as_user(s, true));
        EXPECT_EQ(r.status, 0) << r.err;
        std::string want = seeded ? pattern() : std::string(256, '\0');
        want[0] = '\x77';
        EXPECT_EQ(read_file(flags), want);
        // The game folder is as it was, and nothing is left in the current folder.
        EXPECT_EQ(read_file(s.game / "FLAG.DAT"), seeded ? std::optional<std::string>(pattern()) : std::nullopt);
        EXPECT_TRUE(fs::is_empty(s.elsewhere));
        // The next run goes on from the flags it saved, not from the seed.
        write_file(s.game / "STORY01.ADV", std::string("\x22\x04\x01\x01\x66\x22\x0C", 7));
        r = run_player(s.elsewhere, {}, as_user(s, true));
        want[1] = '\x66';
        EXPECT_EQ(read_file(flags), want);
    }
}

TEST(FlagHome, ANamedWritableFolderKeepsItsFlagsItself) {
    Folders s = make("writable");
    ::chown(s.game.c_str(), kNobody, kNobody);
    write_file(s.game / "FLAG.DAT", pattern());
    ::chown((s.game / "FLAG.DAT").c_str(), kNobody, kNobody);
    auto r = run_player(s.elsewhere, {}, as_user(s, true));
    EXPECT_EQ(r.status, 0) << r.err;
    std::string want = pattern();
    want[0] = '\x77';
    EXPECT_EQ(read_file(s.game / "FLAG.DAT"), want);
    EXPECT_FALSE(fs::exists(s.data / "quen"));
}

TEST(FlagHome, AReadOnlyCurrentFolderFailsAsBefore) {
    if (!other_user_available()) GTEST_SKIP() << kNeedsOtherUser;
    Folders s = make("current");
    write_file(s.game / "FLAG.DAT", pattern());
    auto r = run_player(s.game, {}, as_user(s, false));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Flag file can not write open.(0)\r\n", 0), 0u) << r.err;
    EXPECT_EQ(read_file(s.game / "FLAG.DAT"), pattern());
    EXPECT_FALSE(fs::exists(s.data / "quen"));
}

TEST(FlagHome, ANamedFolderThatIsNoFolderIsRefused) {
    Folders s = make("missing");
    RunOptions o = as_user(s, true);
    o.env.back().second = (s.root / "no-such-game").string();
    auto r = run_player(s.elsewhere, {}, o);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("QUEN_GAME: '" + (s.root / "no-such-game").string() + "' is not a folder"), std::string::npos)
        << r.err;
}

// Two read-only games in folders of the same name, without GAME.INF: each keeps its own flags.
TEST(FlagHome, TwoGamesInFoldersOfTheSameNameKeepTheirFlagsApart) {
    Folders a = make("same-name-a"), b = make("same-name-b");
    ASSERT_EQ(a.game.filename(), b.game.filename());
    fs::remove(a.game / "GAME.INF");
    fs::remove(b.game / "GAME.INF");
    write_file(b.game / "STORY01.ADV", std::string("\x22\x04\x01\x01\x66\x22\x0C", 7));  // flag 1, not 0
    for (Folders* s : {&a, &b}) {
        auto r = run_player(s->elsewhere, {"/i"}, as_user(*s, true));
        ASSERT_EQ(r.status, 0) << r.err;
        r = run_player(s->elsewhere, {}, as_user(*s, true));
        ASSERT_EQ(r.status, 0) << r.err;
    }
    fs::path fa = a.data / "quen" / gameinfo::identity(a.game.string()) / "FLAG.DAT";
    fs::path fb = b.data / "quen" / gameinfo::identity(b.game.string()) / "FLAG.DAT";
    ASSERT_NE(gameinfo::identity(a.game.string()), gameinfo::identity(b.game.string()));
    std::string want_a(256, '\0'), want_b(256, '\0');
    want_a[0] = '\x77';
    want_b[1] = '\x66';
    EXPECT_EQ(read_file(fa), want_a);
    EXPECT_EQ(read_file(fb), want_b);
}

// Hostile flag seeds and homes that are not there: a message (or a game that plays), quickly and
// in little memory, and nothing written in the current folder.
TEST(FlagHome, HostileSeedsAndMissingHomesAreAnswered) {
    struct Case {
        const char* name;
        std::function<void(const Folders&)> spoil;
        std::vector<std::pair<std::string, std::string>> env;  // on top of as_user's
        int status;
        std::string message;  // "{game}" and "{home}" stand for the game folder and its flag folder
    };
    const Case cases[] = {
        {"seed_a_fifo", [](const Folders& s) { ASSERT_EQ(mkfifo((s.game / "FLAG.DAT").c_str(), 0644), 0); }, {}, 2,
         "quen: QUEN_GAME: '{game}/FLAG.DAT' cannot be read: a FIFO, not a regular file"},
        {"seed_of_8_gb",
         [](const Folders& s) {
             write_file(s.game / "FLAG.DAT", pattern());
             fs::resize_file(s.game / "FLAG.DAT", 8ull << 30);
         },
         {}, 0, ""},
        {"no_home", nullptr, {{"XDG_DATA_HOME", kUnset}, {"HOME", kUnset}}, 2,
         "quen: QUEN_GAME: '{game}' takes no FLAG.DAT, and there is no folder to keep it in: neither XDG_DATA_HOME "
         "nor HOME is set"},
        {"relative_data_home", nullptr, {{"XDG_DATA_HOME", "data"}, {"HOME", kUnset}}, 2,
         "there is no folder to keep it in: XDG_DATA_HOME is a relative path ('data'), which does not count, and "
         "HOME is not set"},
        {"no_flag_file", nullptr, {}, 1,
         "Flag file can not read open.(0)\r\nquen: FLAG.DAT in {home}: missing: \"quen /i\" with the same QUEN_GAME "
         "makes a fresh one"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folders s = make(c.name);
        if (c.spoil) c.spoil(s);
        RunOptions o = as_user(s, true);
        for (const auto& kv : c.env) {
            auto it = std::find_if(o.env.begin(), o.env.end(), [&](const auto& e) { return e.first == kv.first; });
            if (it != o.env.end()) it->second = kv.second;
            else o.env.push_back(kv);
        }
        auto r = run_player(s.elsewhere, {}, o);
        EXPECT_EQ(r.status, c.status) << r.err;
        std::string want = c.message;
        for (auto [key, value] : {std::pair<std::string, std::string>{"{game}", s.game.string()},
                                  {"{home}", (s.data / "quen" / "quen-demo").string()}})
            for (size_t at; (at = want.find(key)) != std::string::npos;) want.replace(at, key.size(), value);
        EXPECT_NE(r.err.find(want), std::string::npos) << r.err;
        EXPECT_LT(r.peak_kb, 200 * 1024);
        EXPECT_TRUE(fs::is_empty(s.elsewhere));
        if (std::string(c.name) == "seed_of_8_gb") {
            // Only the 256 bytes the player reads come along.
            std::string want_flags = pattern();
            want_flags[0] = '\x77';
            EXPECT_EQ(read_file(s.data / "quen" / "quen-demo" / "FLAG.DAT"), want_flags);
        }
    }
}

// A read-only game folder without FLAG.DAT: what the message says to do works.
TEST(FlagHome, AReadOnlyFolderWithoutFlagsSaysWhatWorks) {
    Folders s = make("read-only-fresh");
    auto r = run_player(s.game, {}, as_user(s, false));
    EXPECT_EQ(r.status, 1);
    std::string advice = "quen: FLAG.DAT in " + s.game.string() +
                         ": missing: the folder takes no new file, so \"QUEN_GAME='" + s.game.string() +
                         "' quen /i\" makes a fresh one";
    ASSERT_NE(r.err.find(advice), std::string::npos) << r.err;
    r = run_player(s.game, {"/i"}, as_user(s, true));
    EXPECT_EQ(r.status, 0) << r.err;
    r = run_player(s.game, {}, as_user(s, true));
    EXPECT_EQ(r.status, 0) << r.err;
    std::string want(256, '\0');
    want[0] = '\x77';
    EXPECT_EQ(read_file(s.data / "quen" / "quen-demo" / "FLAG.DAT"), want);
}

}  // namespace
