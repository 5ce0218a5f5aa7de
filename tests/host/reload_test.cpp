// The author's reload on the demo game, headless and in process: scenario 1 is read to a page deep
// in it, its source is edited and compiled again, the player is told of the change as quen-game
// tells a watched game, and the page it shows afterwards, the notice and the flags at the story's
// end are those the rules of reload.h give. Also the description's text form and the map of the
// compiler's items from one version of a source to the next.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "comforts/comforts.h"
#include "comforts/reload.h"
#include "shell/player_process.h"
#include "story_compiler.h"
#include "story_map.h"
#include "support/game_folder.h"
#include "support/machine_rig.h"
#include "support/player_fixture.h"

namespace {

namespace fs = std::filesystem;

const fs::path kGame = fs::path(QUEN_BUILD_DIR) / "game";
const fs::path kStory = fs::path(QUEN_SOURCE_DIR) / "game/stories/story01.story";

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

story::CompileResult compile(const std::string& source) {
    auto r = story::compile_together({{"stories/story01.story", source}}, false);
    EXPECT_TRUE(r[0].ok()) << (r[0].diagnostics.empty() ? "" : story::format(r[0].diagnostics[0]));
    return r[0];
}

// A source with one line replaced (lines from 1), or with lines put before it, or taken out.
std::string with_line(const std::string& src, int line, const std::optional<std::string>& now, bool insert = false) {
    std::istringstream in(src);
    std::string l, out;
    for (int n = 1; std::getline(in, l); ++n) {
        if (n == line && insert) out += *now + "\n";
        if (n == line && !insert) {
            if (now) out += *now + "\n";
            continue;
        }
        out += l + "\n";
    }
    return out;
}

// Finds a line of the source by its text.
int line_of(const std::string& src, const std::string& text) {
    std::istringstream in(src);
    std::string l;
    for (int n = 1; std::getline(in, l); ++n)
        if (l == text) return n;
    ADD_FAILURE() << "no line " << text;
    return 0;
}

// A headless host that is watched, and whose "build" (the new story files) lands in the game
// folder right before it hears of it, as quen-game's does.
// The page it shows when the reload has ended is kept.
class WatchedHost : public testing_support::TestHost {
public:
    using TestHost::TestHost;
    std::function<void()> build;
    bool reloaded = false;
    std::optional<std::string> shown;  // the page then, as the history has it (UTF-8)
    void reload(pc98::Machine& m, const std::string& file) override {
        if (build) build();
        TestHost::reload(m, file);
        reloaded = true;
    }
    void idle(pc98::Machine& m) override {
        host::Comforts& c = comforts();
        if (reloaded && !shown && !watch_state().pending() && !c.replaying() && c.page_wait() && !c.history().empty()) {
            std::string text;
            for (const std::string& l : c.history().back().lines) text += host::sjis_to_utf8(l);
            shown = text;
        }
        TestHost::idle(m);
    }
    host::Reloader& watch_state() { return *reloader; }
    host::Reloader* reloader = nullptr;
};

struct Played {
    std::string text_out, flags, log, shown;
};

// Input-script lines: pages turned, a choice's answer (also the title menu's entry).
std::string pages(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "key RETURN\n";
    return s;
}
std::string answer(int i) {
    std::string s;
    for (int k = 0; k < i; ++k) s += "key DOWN\n";
    return s + "key RETURN\n";
}

// Scenario 1 by the lighthouse, asking about the letter, read to its eighth page (the keeper's
// story): the title entry, four pages, the first answer, a page, the first answer, a page.
const std::string kToKeeper = answer(0) + pages(4) + answer(0) + pages(1) + answer(0) + pages(1);
// What that route leaves in FLAG.DAT at its end (demo_routes.h).
const std::string kAskFlags = [] {
    std::string f(256, '\0');
    f[1] = 1, f[10] = 3, f[20] = 1, f[21] = 2, f[22] = 3;
    return f;
}();

// Plays scenario 1 from fresh flags with the old source's script; at the script's reload command
// the new source's files replace it and the change (old to new) is told.
Played play(const std::string& old_src, const std::string& new_src, std::string script) {
    testing_support::GameFolder game("reload-" + testing_support::test_folder_tag(), ::testing::TempDir());
    game.copy_from(kGame, {"PIC", "BGM", "STORY", "GAME"});
    game.write("FLAG.DAT", std::string(256, '\0'));
    const story::CompileResult before = compile(old_src), after = compile(new_src);
    game.write("STORY01.ADV", before.story.adv);
    game.write("STORY01.IDX", before.story.idx);
    host::ReloadChange change;
    change.stories.push_back({1, after.story.number, {}});
    for (const auto& r : story::map_items(old_src, before.story, new_src, after.story))
        change.stories.back().runs.push_back({r.from, r.to, r.onto});
    std::string text;
    for (const std::string& l : std::vector<std::string>{host::format_reload(change)}) text = l;
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    game.write("change.txt", host::frame_message({"reload", lines}));
    for (size_t at; (at = script.find("reload change.txt")) != std::string::npos;)
        script.replace(at, 17, "reload " + (game / "change.txt").string());

    auto h = std::make_unique<WatchedHost>(
        std::make_unique<host::InputScript>(host::InputScript::parse(script, "route")), game.path().string());
    host::ComfortSettings cs;
    cs.text_out = (game / "text.txt").string();
    h->use_comforts(cs);
    Played r;
    h->reloader = &h->watch();
    h->reloader->notify = [&](const std::string& log, const std::string&) { r.log += log + "\n"; };
    h->build = [&] {
        char adv[16], idx[16];
        std::snprintf(adv, sizeof adv, "STORY%02d.ADV", after.story.number);
        std::snprintf(idx, sizeof idx, "STORY%02d.IDX", after.story.number);
        game.write(adv, after.story.adv);
        game.write(idx, after.story.idx);
    };
    pc98::MachineConfig cfg = game.config();
    cfg.music = false;
    testing_support::play_program(*h, cfg);
    r.text_out = slurp(game / "text.txt");
    r.flags = game.read("FLAG.DAT").value_or("");
    r.shown = h->shown.value_or("(no page after the reload)");
    return r;
}

struct EditCase {
    const char* name;
    std::function<std::string(const std::string&)> edit;
    std::string then;           // the script after the reload, to the story's end
    const char* shown;          // text the first page after the reload holds
    const char* not_shown;      // and text it must not hold
    const char* notice;         // what the notice says
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

const std::string kKeeperFirst = "「この手紙はね、私の妻になるはずだった人に宛てたものなんだ」";
const std::string kKeeperSecond = "老人は封を切らずに、そっと胸に当てた。";

class ReloadEdit : public ::testing::TestWithParam<EditCase> {};

TEST_P(ReloadEdit, ShowsThePageTheRulesGiveWithTheFlagsAsTheyWere) {
    const EditCase& c = GetParam();
    const std::string src = slurp(kStory);
    ASSERT_FALSE(src.empty());
    const std::string edited = c.edit(src);
    ASSERT_NE(edited, src);
    const std::string script = kToKeeper + "reload change.txt\nuntil page\n" + c.then + answer(5) + pages(1);
    const Played p = play(src, edited, script);
    EXPECT_NE(p.shown.find(c.shown), std::string::npos) << p.shown;
    if (*c.not_shown) {
        EXPECT_EQ(p.shown.find(c.not_shown), std::string::npos) << p.shown;
    }
    EXPECT_NE(p.log.find(c.notice), std::string::npos) << p.log;
    // The rest of the route leaves exactly the flags it leaves without a reload.
    EXPECT_EQ(p.flags, kAskFlags);
}

const EditCase kEdits[] = {
    {"a_line_added_above",
     [](const std::string& s) { return with_line(s, line_of(s, "「よく来たねえ」"), "夏の朝だった。", true); },
     pages(3), "二十年遅れの返事", "夏の朝だった", "reloaded story 01"},
    {"a_line_changed_on_it",
     [](const std::string& s) { return with_line(s, line_of(s, kKeeperFirst), "「この手紙はね、大事な人に宛てたものなんだ」"); },
     pages(3), "大事な人に宛てた", "妻になるはず", "reloaded story 01"},
    {"a_line_removed_from_it",
     [](const std::string& s) { return with_line(s, line_of(s, kKeeperSecond), std::nullopt); },
     pages(3), "二十年遅れの返事", "封を切らずに", "reloaded story 01"},
    // The page's own line, its page end: the keeper's page runs into the next one now, and the
    // reader is put back a page, at the end of the page before (the answer "ask" given again).
    {"the_pages_line_removed",
     [](const std::string& s) {
         const int at = line_of(s, "「二十年遅れの返事を、ありがとう」");
         return with_line(s, at + 1, std::nullopt);
     },
     pages(3), "二十年前、ここで待っていたのは私だよ", "", "the page is gone, back to an earlier page"},
    // The story's number changed: the place is gone with it, and the story starts again from its
    // first page under its new number; the route played from there ends as it ends.
    {"the_storys_number_changed",
     [](const std::string& s) { return with_line(s, line_of(s, "@story_number 1"), "@story_number 7"); },
     pages(4) + answer(0) + pages(1) + answer(0) + pages(4), "夏休みの最初の朝", "",
     "the page is gone, back to the story's start"},
    // A question the reader was never asked: the page comes back all the same.
    {"a_choice_added_before_it",
     [](const std::string& s) {
         return with_line(s, line_of(s, "「よく来たねえ」"), "どちらへ？\n@choice\n- 駅前 -> added\n*added", true);
     },
     pages(3), "二十年遅れの返事", "", "reloaded story 01"},
};

INSTANTIATE_TEST_SUITE_P(DemoScenario1, ReloadEdit, ::testing::ValuesIn(kEdits),
                         [](const auto& info) { return std::string(info.param.name); });

// The description of a change, as quen-game writes it and the player reads it.
TEST(ReloadChange, ReadsWhatItWritesAndMapsOffsetsByItsRuns) {
    host::ReloadChange c;
    c.stories.push_back({2, 2, {{0, 10, 0u}, {10, 14, std::nullopt}, {14, 100, 20u}}});
    c.stories.push_back({5, -1, {}});
    c.pictures = {0, 7};
    c.music = {3};
    c.by_hand = true;
    std::string why;
    auto back = host::parse_reload(host::format_reload(c), why);
    ASSERT_TRUE(back) << why;
    EXPECT_EQ(host::format_reload(*back), host::format_reload(c));
    const auto& st = back->stories[0];
    EXPECT_EQ(st.map(4), 4u);
    EXPECT_EQ(st.map(12), std::nullopt) << "an item of a removed line";
    EXPECT_EQ(st.map(16), 22u);
    EXPECT_EQ(st.map(100), std::nullopt) << "past the runs";
    EXPECT_EQ(back->stories[1].map(0), std::nullopt) << "a story no source has any more";
    for (const char* bad : {"story 300 2\n", "run 0 4 0\n", "story 1 1\nrun 5 4 0\n", "story 1 1\nrun 0 8 0\nrun 4 9 0\n",
                            "picture x\n", "music 0\n", "rm -rf /\n"})
        EXPECT_FALSE(host::parse_reload(bad, why)) << bad;
}

TEST(WatchReader, TakesWholeMessagesHoweverTheBytesCome) {
    const std::string stream = host::frame_message({"failed", {"a.story:3:1: error: x", "", "end"}}) +
                               host::frame_message({"reload", {"picture 4"}}) + "unknown\n line\nend\n";
    for (size_t piece : {size_t(1), size_t(7), stream.size()}) {
        host::WatchReader r;
        std::vector<host::WatchMessage> got;
        for (size_t at = 0; at < stream.size(); at += piece)
            for (auto& m : r.feed(std::string_view(stream).substr(at, piece))) got.push_back(std::move(m));
        ASSERT_EQ(got.size(), 3u) << piece;
        EXPECT_EQ(got[0].kind, "failed");
        // A line "end" of a message is its own line, not the message's end.
        EXPECT_EQ(got[0].lines, (std::vector<std::string>{"a.story:3:1: error: x", "", "end"}));
        EXPECT_EQ(got[1].lines, (std::vector<std::string>{"picture 4"}));
        EXPECT_EQ(got[2].kind, "unknown");
    }
    // A line without end is cut at the limit rather than held whole.
    host::WatchReader r;
    r.feed("failed\n " + std::string(host::WatchReader::kMaxLine * 2, 'x'));
    auto m = r.feed("\nend\n");
    ASSERT_EQ(m.size(), 1u);
    EXPECT_LE(m[0].lines[0].size(), host::WatchReader::kMaxLine);
}

// Only a watched game reloads: a game played without quen-game play --watch refuses the input
// script's reload, and the state of a wait does not restart as another kind of wait.
TEST(Reload, NeedsAWatchedGameAndWritesNothingOfThePlayers) {
    const fs::path dir = shell_test::fresh_dir("reload-unwatched");
    for (const auto& e : fs::directory_iterator(kGame))
        if (e.is_regular_file()) fs::copy_file(e.path(), dir / e.path().filename());
    shell_test::write_file(dir / "change.txt", "reload\n by-hand\nend\n");
    // Played as a player plays (advance: the read pages are kept), to the second page.
    const std::string to_page2 = "key RETURN\nuntil page\nadvance\nuntil page\n";
    shell_test::write_file(dir / "plain.txt", to_page2);
    shell_test::write_file(dir / "play.txt", to_page2 + "reload " + (dir / "change.txt").string() + "\nuntil page\n");
    ASSERT_EQ(shell_test::run_player(dir, {"/i"}, {}).status, 0);
    const std::string flags = shell_test::read_file(dir / "FLAG.DAT").value_or("");
    auto run = [&](const std::string& script, const std::string& data, bool watched) {
        std::vector<std::pair<std::string, std::string>> env = {
            {"QUEN_INPUT", (dir / script).string()}, {"QUEN_MUSIC", "none"}, {"XDG_DATA_HOME", (dir / data).string()}};
        if (watched) env.push_back({"QUEN_WATCH", "script"});
        return shell_test::run_player(dir, {}, {env});
    };
    auto r = run("play.txt", "data-unwatched", false);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("the game is not watched"), std::string::npos) << r.err;
    // Watched, the same script goes on: the page again.
    r = run("play.txt", "data-reloaded", true);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("reloaded the page again"), std::string::npos) << r.err;
    // The flags on disk and the pages read are those of the same play without the reload; no
    // state is written.
    ASSERT_EQ(run("plain.txt", "data-plain", true).status, 0);
    EXPECT_EQ(shell_test::read_file(dir / "FLAG.DAT"), flags);
    std::vector<std::string> plain, reloaded;
    for (const char* d : {"data-plain", "data-reloaded"})
        for (const auto& e : fs::recursive_directory_iterator(dir / d))
            if (e.is_regular_file())
                (std::string(d) == "data-plain" ? plain : reloaded)
                    .push_back(fs::relative(e.path(), dir / d).string() + ": " + shell_test::read_file(e.path()).value_or(""));
    EXPECT_FALSE(plain.empty()) << "no read pages kept";
    EXPECT_EQ(reloaded, plain);
}

// A picture drawn again in place: where a page shows the old version's colour it takes the new
// one's; what was drawn over it (text, a smaller picture) stays; where the new version reaches
// past the old one it is drawn as it is.
class RedrawPicture : public testing_support::MachineTest {};

TEST_F(RedrawPicture, ChangesOnlyWhatShowsTheOldVersion) {
    auto picture = [](int x, int y, int w, int h, auto colour) {
        pc98::DecodedPicture p;
        p.x = x, p.y = y, p.width = w, p.height = h;
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) p.indices.push_back(uint8_t(colour(x + i, y + j)));
        return p;
    };
    const auto old = picture(0, 0, 64, 32, [](int x, int y) { return (x + y) % 3 + 1; });
    const auto now = picture(0, 0, 80, 32, [](int x, int) { return x % 2 ? 9 : 10; });
    auto set = [&](int page, int x, int y, int c) {
        for (int p = 0; p < 4; ++p) {
            uint8_t& b = m->plane(page, p)[size_t(y * 80 + x / 8)];
            b = (c >> p & 1) ? uint8_t(b | (0x80 >> (x & 7))) : uint8_t(b & ~(0x80 >> (x & 7)));
        }
    };
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) set(0, x, y, old.indices[size_t(y * 64 + x)]);
    for (int x = 8; x < 24; ++x) set(0, x, 10, 15);  // a line of text over it
    EXPECT_EQ(host::redraw_picture(*m, 0, old, now, true), 64 * 32 - 16);
    EXPECT_EQ(m->pixel(0, 1, 1), old.indices[1 * 64 + 1]) << "counting changes nothing";
    host::redraw_picture(*m, 0, old, now);
    int wrong = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 80; ++x) {
            const bool text = y == 10 && x >= 8 && x < 24;
            wrong += m->pixel(0, x, y) != (text ? 15 : now.indices[size_t(y * 80 + x)]);
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(m->pixel(0, 100, 5), 0) << "outside both versions";
}

}  // namespace
