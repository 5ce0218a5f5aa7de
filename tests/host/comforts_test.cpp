// The hosts' additions fed by the story tap, driven through the headless host on the demo game:
// the history, text-out, skip, auto and the screenshot key, and a route played with all of it
// listening that shows, flags and times exactly what it does with nobody listening.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/comforts.h"
#include "host/history_overlay.h"
#include "host/png_writer.h"
#include "host/screenshot.h"
#include "hw.h"
#include "shell/entry.h"
#include "support/game_folder.h"
#include "support/machine_rig.h"
#include "support/player_fixture.h"

namespace {

namespace fs = std::filesystem;
using host::Comforts;
using host::ComfortSettings;
using host::HistoryEntry;

const fs::path kGame = fs::path(QUEN_BUILD_DIR) / "game";

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A headless host whose tap can be switched off altogether.
class RouteHost : public testing_support::TestHost {
public:
    using TestHost::TestHost;
    bool tap_off = false;
    pc98::StoryTap* story_tap() override { return tap_off ? nullptr : TestHost::story_tap(); }
};

struct Played {
    std::map<std::string, std::string> shots;  // file name to PNG bytes
    std::string flags;                         // FLAG.DAT afterwards
    int64_t end_ns = 0;                        // virtual time at the end
    uint64_t idle_points = 0;
    std::deque<HistoryEntry> history;
    std::string text_out;
};

using Setup = std::function<void(RouteHost&)>;
using OnIdle = std::function<void(RouteHost&, pc98::Machine&, int)>;

// Plays the demo game with the script from fresh flags, in process, without music.
Played play_demo(const std::string& script, const Setup& setup = {}, const OnIdle& on_idle = {}) {
    testing_support::GameFolder game("comforts-" + testing_support::test_folder_tag(), ::testing::TempDir());
    game.copy_from(kGame, {"PIC", "BGM", "STORY"});
    game.write("FLAG.DAT", std::string(256, '\0'));
    fs::create_directory(game / "shots");
    auto host = std::make_unique<RouteHost>(
        std::make_unique<host::InputScript>(host::InputScript::parse(script, "route")), (game / "shots").string());
    if (setup) setup(*host);
    RouteHost* h = host.get();
    if (on_idle) host->on_idle = [&](pc98::Machine& m, int n) { on_idle(*h, m, n); };
    pc98::MachineConfig cfg = game.config();
    cfg.music = false;
    Played r;
    {
        pc98::Machine m(*host, cfg);
        attach_machine(&m);
        reset_player_state();
        char prog[] = "quen";
        char* argv[] = {prog, nullptr};
        try {
            player_main(1, argv);
        } catch (const pc98::PowerOff&) {
        }
        r.end_ns = m.now().ns;
        r.idle_points = m.idle_points();
        attach_machine(nullptr);
        reset_player_state();
    }
    for (const auto& e : fs::directory_iterator(game / "shots"))
        if (e.path().extension() == ".png") r.shots[e.path().filename().string()] = slurp(e.path());
    r.flags = game.read("FLAG.DAT").value_or("");
    r.history = host->comforts().history();
    if (fs::exists(game / "text.txt")) r.text_out = slurp(game / "text.txt");
    return r;
}

std::string lines(const std::string& key, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "key " + key + "\n";
    return s;
}

// Scenario 1 by the lighthouse, asking about the letter: the title entry, four pages, the first
// answer, a page, the first answer, four pages; then the title menu's quit entry.
const std::string kRoute = "key RETURN\nshot title.png\n" + lines("RETURN", 2) + "shot p2.png\n" +
                           lines("RETURN", 2) + "shot choice1.png\nkey RETURN\nshot after1.png\n" +
                           lines("RETURN", 2) + "shot p7.png\n" + lines("RETURN", 4) + "shot end.png\n" +
                           lines("DOWN", 5) + "key RETURN\n";

const char* const kRouteText[] = {
    "page: 夏休みの最初の朝、僕は祖母の住む汐見町の駅に降り立った。改札の向こうから、潮の香りを含んだ風が吹いてくる。ホームには誰もいない。遠くで、かもめが鳴いていた。",
    "page: 「よく来たねえ」駅前で待っていた祖母は、去年より少し小さく見えた。荷物を受け取ろうとする祖母を制して、僕は坂道を歩き出した。",
    "page: 祖母の家の二階が、この夏の僕の部屋だ。窓を開けると、瓦屋根の向こうに海が見える。荷物を片付けていると、古い机の引き出しが、少しだけ開いていることに気がついた。",
    "page: 引き出しの奥に、色あせた封筒が一通あった。宛名はない。裏には小さな字で、ただ一行。「灯台で待っています」消印は、二十年前の夏だった。",
    "page: 汐見町に来て、今日で１日目。僕はこの手紙の行方を、確かめてみたくなった。どうしようか？",
    "choice 1: 岬の灯台へ行ってみる",
    "choice 2: 浜辺を歩いて考える",
    "answer 1: 岬の灯台へ行ってみる",
    "page: 岬の灯台は、思ったよりも大きかった。白い壁に、夏の日差しがまぶしい。入り口の前で、麦わら帽子の老人が海を眺めていた。",
    "page: 老人は僕の手の封筒を見て、目を丸くした。「その封筒……まさか、君が持ってくるとはね」僕は、何と答えよう。",
    "choice 1: 手紙のことを聞く",
    "choice 2: 黙って封筒を渡す",
    "choice 3: 人違いだと言って帰る",
    "answer 1: 手紙のことを聞く",
    "page: 「二十年前、ここで待っていたのは私だよ。手紙の主は、とうとう来なかったがね」老人は、遠い水平線に目を細めた。",
    "page: 「この手紙はね、私の妻になるはずだった人に宛てたものなんだ」老人は封を切らずに、そっと胸に当てた。「二十年遅れの返事を、ありがとう」",
    "page: 灯台の影が長く伸びて、海が金色に染まっていく。僕はいつまでも、その光を見ていた。",
    "page: ――　エンディング「灯台守の返事」――最後まで遊んでくださって、ありがとうございました。",
};

Setup text_out_to_game_folder() {
    return [](RouteHost& h) {
        // The game folder is the machine's; the host is made first, so the file goes beside the
        // screenshots' folder.
        ComfortSettings s;
        s.text_out = fs::path(h.shots_dir()).parent_path() / "text.txt";
        h.use_comforts(s);
    };
}

TEST(Comforts, TextOutWritesTheRouteLineByLine) {
    Played r = play_demo(kRoute, text_out_to_game_folder());
    std::string want;
    for (const char* l : kRouteText) want += std::string(l) + "\n";
    EXPECT_EQ(r.text_out, want);
}

TEST(Comforts, TheTapChangesNoScreenNoFlagAndNoTime) {
    Played off = play_demo(kRoute, [](RouteHost& h) { h.tap_off = true; });
    Played on = play_demo(kRoute, text_out_to_game_folder());
    ASSERT_EQ(off.shots.size(), 6u);
    EXPECT_EQ(on.shots, off.shots);
    EXPECT_EQ(on.flags, off.flags);
    EXPECT_EQ(off.flags[1], 1) << "the ending's flag";
    EXPECT_EQ(on.end_ns, off.end_ns);
    EXPECT_EQ(on.idle_points, off.idle_points);
    EXPECT_TRUE(off.history.empty());
}

TEST(Comforts, HistoryHoldsThePagesAndAnswersInOrder) {
    Played r = play_demo(kRoute);
    // P: a page, Qn: a question with n answers.
    std::vector<std::string> kinds;
    for (const auto& e : r.history)
        kinds.push_back(e.kind == HistoryEntry::Kind::Page ? "P" : "Q" + std::to_string(e.lines.size()) + "/" +
                                                                        std::to_string(e.taken));
    EXPECT_EQ(kinds, (std::vector<std::string>{"P", "P", "P", "P", "P", "Q2/0", "P", "P", "Q3/0", "P", "P", "P", "P"}));
    // Lines as the window showed them, without their padding: the first page's first line.
    ASSERT_FALSE(r.history.empty());
    EXPECT_EQ(host::sjis_to_utf8(r.history[0].lines.at(0)), "夏休みの最初の朝、僕は祖母の住む汐見町の駅に降り立った。");
    EXPECT_EQ(host::sjis_to_utf8(r.history[5].lines.at(1)), "浜辺を歩いて考える");
}

}  // namespace
