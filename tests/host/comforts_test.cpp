// The hosts' additions fed by the story tap, driven through the headless host on the demo game:
// the history, text-out, skip, auto and the screenshot key, and a route played with all of it
// listening that shows, flags and times exactly what it does with nobody listening.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "comforts/comforts.h"
#include "host/host_env.h"
#include "comforts/history_overlay.h"
#include "host/png_writer.h"
#include "comforts/screenshot.h"
#include "host/sdl_comforts.h"
#include "host/sdl_host.h"
#include "hw.h"
#include "shell/player_process.h"
#include "support/game_folder.h"
#include "support/machine_rig.h"
#include "support/demo_run.h"
#include "support/player_fixture.h"

namespace {

namespace fs = std::filesystem;
using host::Comforts;
using host::ComfortSettings;
using host::HistoryEntry;

const fs::path kGame = fs::path(QUEN_BUILD_DIR) / "game";

using testing_support::lines;
using testing_support::play_demo;
using testing_support::Played;
using testing_support::RouteHost;
using testing_support::Setup;
using testing_support::slurp;

// Scenario 1 by the lighthouse, asking about the letter: the title entry, four pages, the first
// answer, a page, the first answer, four pages; then the title menu's quit entry.
const std::string kRoute = "key RETURN\nshot title.png\n" + lines("RETURN", 2) + "shot p2.png\n" +
                           lines("RETURN", 2) + "shot choice1.png\nkey RETURN\nshot after1.png\n" +
                           lines("RETURN", 2) + "shot p7.png\n" + lines("RETURN", 4) + "shot end.png\n" +
                           lines("DOWN", 5) + "key RETURN\n";

const char* const kRouteText[] = {
    "title 1: シナリオ　１",
    "title 2: シナリオ　２",
    "title 3: シナリオ　３",
    "title 4: お知らせ",
    "title 5: ＣＧギャラリー",
    "title 6: ゲーム　終了",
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
    "title 1: シナリオ　１",
    "title 2: シナリオ　２",
    "title 3: シナリオ　３",
    "title 4: お知らせ",
    "title 5: ＣＧギャラリー",
    "title 6: ゲーム　終了",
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

// The real player: standard output carries the same lines, and self-voicing asked for where
// speech-dispatcher cannot be had changes nothing of them.
TEST(Comforts, TextOutOnStandardOutputFromThePlayer) {
    const fs::path dir = shell_test::fresh_dir("text-out");
    for (const auto& e : fs::directory_iterator(kGame))
        for (const char* ext : {".MI3", ".ADV", ".IDX"})
            if (e.path().extension() == ext) fs::copy_file(e.path(), dir / e.path().filename());
    shell_test::write_file(dir / "FLAG.DAT", std::string(256, '\0'));
    shell_test::write_file(dir / "route.txt", kRoute);
    auto r = shell_test::run_player(dir, {}, {{{"QUEN_INPUT", (dir / "route.txt").string()},
                                               {"QUEN_SHOTS", dir.string()},
                                               {"QUEN_MUSIC", "none"},
                                               {"QUEN_TEXT_OUT", "-"},
                                               {"QUEN_SPEAK", "on"},
                                               {"SPEECHD_ADDRESS", "unix_socket:" + (dir / "none").string()},
                                               // speech-dispatcher's client library keeps what a
                                               // failed connection allocated
                                               {"ASAN_OPTIONS", "detect_leaks=0"}}});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string want;
    for (const char* l : kRouteText) want += std::string(l) + "\n";
    EXPECT_EQ(r.out, want);
}

TEST(Comforts, SettingsFromTheEnvironment) {
    struct Case {
        const char* name;
        const char* value;
        const char* error;  // nullptr: accepted
    };
    const Case cases[] = {
        {"QUEN_AUTO", "on", nullptr},
        {"QUEN_AUTO", "off", nullptr},
        {"QUEN_AUTO", "yes", "QUEN_AUTO must be 'on' or 'off', not 'yes'"},
        {"QUEN_AUTO_DELAY", "0.5", nullptr},
        {"QUEN_AUTO_DELAY", "60", nullptr},
        {"QUEN_AUTO_DELAY", "0.4", "QUEN_AUTO_DELAY must be a time in seconds from 0.5 to 60, not '0.4'"},
        {"QUEN_AUTO_DELAY", "3s", "QUEN_AUTO_DELAY must be a time in seconds from 0.5 to 60, not '3s'"},
        {"QUEN_SPEAK", "maybe", "QUEN_SPEAK must be 'on' or 'off', not 'maybe'"},
        {"QUEN_TEXT_OUT", "/nonexistent-folder/text.txt", "QUEN_TEXT_OUT: '/nonexistent-folder/text.txt' cannot be written"},
    };
    ::setenv("QUEN_VIDEO", "headless", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        ::setenv(c.name, c.value, 1);
        try {
            auto setup = host::host_from_environment();
            EXPECT_EQ(c.error, nullptr) << "accepted";
        } catch (const pc98::HostAbort& e) {
            EXPECT_EQ(e.status, 2);
            ASSERT_NE(c.error, nullptr) << e.message;
            EXPECT_TRUE(e.message.starts_with(std::string("quen: ") + c.error)) << e.message;
        }
        ::unsetenv(c.name);
    }
    ::unsetenv("QUEN_VIDEO");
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

using testing_support::filler;

TEST(Comforts, SkipTurnsPagesButStopsAtTheChoice) {
    // The reference: the first choice's screen, reached by turning each page.
    Played normal = play_demo("key RETURN\n" + lines("RETURN", 4) + "shot choice.png\n");
    ASSERT_TRUE(normal.shots.count("choice.png"));
    int at_question = -1;
    std::string shot;
    play_demo(
        "key RETURN\n" + filler(20000),
        [](RouteHost& h) {
            h.comforts().hold_skip(true);
            h.comforts().set_skip_all(true);  // the pages are unread
        },
        [&](RouteHost& h, pc98::Machine& m, int n) {
            const auto& hist = h.comforts().history();
            if (hist.empty() || hist.back().kind != HistoryEntry::Kind::Question) return;
            if (at_question < 0) at_question = n;
            // Long after the choice opened, skip is still held and the choice still open.
            ASSERT_EQ(hist.back().taken, -1);
            if (n - at_question < 300) return;
            EXPECT_EQ(hist.size(), 6u) << "five pages, then the question";
            pc98::RgbFrame f;
            m.render(f);
            std::string err;
            const std::string path = h.shots_dir() + "/skip.png";
            ASSERT_TRUE(host::write_png(path, f, err)) << err;
            shot = slurp(path);
            throw pc98::PowerOff{};
        });
    ASSERT_GE(at_question, 0) << "the choice never came";
    EXPECT_EQ(shot, normal.shots["choice.png"]);
}

TEST(Comforts, AutoTurnsEachPageTheSetTimeAfterItIsComplete) {
    for (double seconds : {0.5, 2.0}) {
        SCOPED_TRACE(seconds);
        std::vector<std::pair<int64_t, int64_t>> waits;
        Played r = play_demo(
            "key RETURN\n" + filler(3000),
            [&](RouteHost& h) {
                ComfortSettings s;
                s.auto_on = true;
                s.auto_delay = pc98::Nanos{int64_t(seconds * 1e9)};
                h.use_comforts(s);
            },
            [&](RouteHost& h, pc98::Machine&, int) {
                waits = h.page_waits;
                if (!h.comforts().history().empty() &&
                    h.comforts().history().back().kind == HistoryEntry::Kind::Question)
                    throw pc98::PowerOff{};
            });
        // Four page waits before the first choice (the fifth page runs into it); auto never
        // answers the question.
        ASSERT_EQ(waits.size(), 4u);
        for (auto [begin, end] : waits) {
            const double waited = double(end - begin) / 1e9;
            EXPECT_GE(waited, seconds);
            EXPECT_LT(waited, seconds + 3.0 * pc98::kFrameNs / 1e9);
        }
        EXPECT_EQ(r.history.back().taken, -1);
    }
}

TEST(Comforts, ScreenshotKeyWritesTheScreenAsShown) {
    testing_support::GameFolder pictures("pictures", ::testing::TempDir());
    const std::string dir = (pictures / "Pictures here").string();
    ::setenv("XDG_PICTURES_DIR", dir.c_str(), 1);
    std::string saved, err, screen;
    // At the first page's wait, the key twice: two files, the second with its own name.
    play_demo("key RETURN\n" + filler(200), {}, [&](RouteHost& h, pc98::Machine& m, int) {
        if (!saved.empty() || !h.comforts().page_wait()) return;
        saved = host::screenshot_key(m, err);
        ASSERT_FALSE(saved.empty()) << err;
        ASSERT_FALSE(host::screenshot_key(m, err).empty()) << err;
        pc98::RgbFrame f;
        m.render(f);
        ASSERT_TRUE(host::write_png(h.shots_dir() + "/screen.png", f, err)) << err;
        screen = slurp(h.shots_dir() + "/screen.png");
        throw pc98::PowerOff{};
    });
    ::unsetenv("XDG_PICTURES_DIR");
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(fs::path(saved).parent_path(), fs::path(dir));
    EXPECT_TRUE(fs::path(saved).filename().string().starts_with("quen-quen-comforts-")) << saved;
    EXPECT_EQ(slurp(saved), screen);
    int files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++files;
    EXPECT_EQ(files, 2);
}

// The history over the screen, drawn where the window host draws it: the first page's lines in
// the same glyphs as the message window below shows them, and the newest rows at the bottom once
// the history is longer than the screen.
TEST(HistoryOverlay, DrawsThePagesInTheWindowsOwnGlyphs) {
    pc98::RgbFrame screen, over;
    pc98::Palette palette{};
    std::deque<HistoryEntry> first_page;
    play_demo("key RETURN\n" + filler(200), {}, [&](RouteHost& h, pc98::Machine& m, int) {
        if (!h.comforts().page_wait()) return;
        m.render(screen);
        palette = m.displayed_palette();
        first_page = h.comforts().history();
        throw pc98::PowerOff{};
    });
    ASSERT_EQ(first_page.size(), 1u);
    over = screen;
    host::HistoryOverlay overlay;
    overlay.draw(over, first_page, palette);
    if (const char* keep = std::getenv("QUEN_TEST_KEEP")) {
        std::string err;
        host::write_png(std::string(keep) + "/history_overlay.png", over, err);
    }
    auto px = [](const pc98::RgbFrame& f, int x, int y) {
        const uint8_t* p = &f.px[(size_t(y) * 640 + size_t(x)) * 3];
        return std::array<uint8_t, 3>{p[0], p[1], p[2]};
    };
    const std::array<uint8_t, 3> ink{uint8_t(palette[15].r.v * 17), uint8_t(palette[15].g.v * 17),
                                     uint8_t(palette[15].b.v * 17)};
    // Where the shading covers the screen (three dots of four), the window and the history
    // show the same dots: shade or ink. The history's rows start at y 16, the window's at 320.
    const int rows = int(first_page[0].lines.size());
    ASSERT_GE(rows, 3);
    int ink_dots = 0, differ = 0;
    for (int line = 0; line < rows; ++line)
        for (int y = 0; y < 16; ++y)
            for (int x = 80; x < 80 + 480; ++x) {
                const int wy = 320 + 16 * line + y, hy = 16 + 16 * line + y;
                if (x % 4 == ((wy & 1) ? 0 : 2) || x % 4 == ((hy & 1) ? 0 : 2)) continue;  // kept dots
                const bool w = px(screen, x, wy) == ink, hh = px(over, x, hy) == ink;
                ink_dots += w;
                differ += w != hh;
            }
    EXPECT_GT(ink_dots, 2000);
    EXPECT_EQ(differ, 0);
    // The heading's row is drawn, and below the last line of the page the screen is only shaded.
    int heading = 0, below = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 640; ++x) heading += px(over, x, y) == ink;
    for (int y = 16 + 16 * rows; y < 400; ++y)
        for (int x = 0; x < 640; ++x)
            if (x % 4 != ((y & 1) ? 0 : 2)) below += px(over, x, y) != std::array<uint8_t, 3>{
                uint8_t(palette[0].r.v * 17), uint8_t(palette[0].g.v * 17), uint8_t(palette[0].b.v * 17)};
    EXPECT_GT(heading, 500);
    EXPECT_EQ(below, 0);

    // A long history: the newest row at the bottom, scrolling stops at the oldest and the newest.
    std::deque<HistoryEntry> many;
    for (int i = 0; i < 20; ++i) many.push_back(first_page[0]);
    const auto layout = host::HistoryOverlay::layout(many);
    EXPECT_EQ(layout.size(), size_t(20 * rows + 19));
    overlay.open();
    overlay.scroll(-5, many);
    EXPECT_EQ(overlay.back(), 0);
    overlay.scroll(1 << 20, many);
    EXPECT_EQ(overlay.back(), int(layout.size()) - host::HistoryOverlay::kTextRows);
}

// Skip and auto turn a page only while the program waits for it: not while the in-game menu or
// the picture is up over it, not at a question, not while the history is open.
TEST(Comforts, TurnsOnlyAPageThatIsWaited) {
    host::HeadlessHost h(nullptr, "");
    pc98::MachineConfig cfg;
    cfg.music = false;
    pc98::Machine m(h, cfg);
    Comforts c;
    using Turn = Comforts::Turn;
    const pc98::Nanos t{0};
    c.hold_skip(true);
    EXPECT_EQ(c.idle(m, t), Turn::None) << "no page yet";
    c.page_waiting();
    EXPECT_EQ(c.idle(m, t), Turn::None) << "a page not read before";
    c.page_turned();
    c.set_skip_all(true);
    c.page_waiting();
    c.aside(true);
    EXPECT_EQ(c.idle(m, t), Turn::None) << "the in-game menu is up";
    c.aside(false);
    c.set_history_open(true);
    EXPECT_EQ(c.idle(m, t), Turn::Hold) << "the history is open";
    c.set_history_open(false);
    EXPECT_EQ(c.idle(m, t), Turn::Fed) << "RETURN pressed";
    EXPECT_EQ(c.idle(m, t), Turn::Fed) << "RETURN released";
    c.page_turned();
    EXPECT_EQ(c.idle(m, t), Turn::None);
    const std::string answers[] = {"\x82\xA0"};
    c.question(answers);
    EXPECT_EQ(c.idle(m, t), Turn::None) << "a question is never skipped";
    // Auto: held until its time, counted from the first idle point of the wait.
    c.answered(0);
    c.hold_skip(false);
    c.set_auto(true);
    c.page_waiting();
    EXPECT_EQ(c.idle(m, pc98::Nanos{1'000'000'000}), Turn::Hold);
    EXPECT_EQ(c.auto_due()->ns, 4'000'000'000);
    EXPECT_EQ(c.idle(m, pc98::Nanos{3'999'999'999}), Turn::Hold);
    EXPECT_EQ(c.idle(m, pc98::Nanos{4'000'000'000}), Turn::Fed);
}

// The window host's own keys are keys the PC-98 keyboard does not have, and the gamepad's
// buttons stand for the keys the player reads.
TEST(Comforts, HostKeysAreNoPc98KeysAndTheGamepadPlaysThePlayersKeys) {
    for (int sc : {SDL_SCANCODE_GRAVE, SDL_SCANCODE_APPLICATION, SDL_SCANCODE_NUMLOCKCLEAR, SDL_SCANCODE_SCROLLLOCK})
        EXPECT_EQ(host::pc98_key_code(sc), -1) << SDL_GetScancodeName(SDL_Scancode(sc));
    const std::pair<int, int> buttons[] = {
        {SDL_CONTROLLER_BUTTON_A, 0x1C},          {SDL_CONTROLLER_BUTTON_B, 0x00},
        {SDL_CONTROLLER_BUTTON_DPAD_UP, 0x3A},    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0x3D},
        {SDL_CONTROLLER_BUTTON_START, 0x60},      {SDL_CONTROLLER_BUTTON_BACK, -1},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, -1}, {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, -1},
    };
    for (auto [button, code] : buttons) EXPECT_EQ(host::pc98_code_of_button(button), code) << button;
}

TEST(Comforts, ShiftJisAndUtf8) {
    struct Case {
        std::string sjis, utf8;
    };
    const Case cases[] = {
        {"\x82\xA0\x82\xA2", "あい"},
        {"\x8A\xBF\x8E\x9A", "漢字"},
        {"\x81\x40", "\u3000"},
        {"\x82\x50\x82\x58", "１９"},
        {"\x81\x5C\x81\x5C", "――"},
        {"\x87\x40", "①"},  // an NEC row 13 character
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host::sjis_to_utf8(c.sjis), c.utf8);
        EXPECT_EQ(host::utf8_to_sjis(c.utf8), c.sjis);
    }
    // A pair that is no character stands as the geta mark, and what follows is kept.
    EXPECT_EQ(host::sjis_to_utf8("\x85\x40\x82\xA0"), "〓あ");
    EXPECT_EQ(host::utf8_to_sjis("\xF0\x9F\x98\x80あ"), "\x81\xAC\x82\xA0");
}

TEST(Comforts, HistoryKeepsTheLastEntriesAndMarksTheAnswer) {
    Comforts c;
    for (int i = 0; i < 250; ++i) {
        c.text(0x82, uint8_t(0x4F + i % 10), 0, 0);
        c.text(0x81, 0x40, 0, 1);  // padding
        c.text(0x82, 0xA0, 1, 0);
        c.page_waiting();
        c.page_turned();
    }
    const std::string answers[] = {"\x82\xA0", "\x82\xA2"};
    c.question(answers);
    c.answered(1);
    ASSERT_EQ(c.history().size(), Comforts::kHistoryEntries);
    EXPECT_EQ(c.history().front().lines, (std::vector<std::string>{"\x82\x50", "\x82\xA0"}))
        << "the oldest kept is page 51 (digit 1), its padding dropped";
    EXPECT_EQ(c.history().back().kind, HistoryEntry::Kind::Question);
    EXPECT_EQ(c.history().back().taken, 1);
    // Text shown and then cleared without a page wait counts as a page too.
    c.text(0x82, 0xA4, 0, 0);
    c.page_cleared();
    EXPECT_EQ(c.history().back().lines, std::vector<std::string>{"\x82\xA4"});
}

}  // namespace

namespace {

// ---- Reading as players expect -------------------------------------------------------------

// The virtual time that the second page of scenario 1 takes to come out, from the turn of the
// first to its own wait, with the script given after the title entry and the first page's wait.
struct SecondPage {
    int64_t start = 0, done = 0;
    int64_t click = 0;  // when an advance of the script was due
};
SecondPage second_page(const std::string& at_first_wait) {
    std::string script = "key RETURN\nuntil page\n" + at_first_wait + filler(2000);
    SecondPage p;
    play_demo(script, {}, [&](RouteHost& h, pc98::Machine&, int) {
        if (auto due = h.comforts().advance_due()) p.click = due->ns;
        if (h.page_waits.size() >= 2) {
            p.start = h.page_waits[0].second;
            p.done = h.page_waits[1].first;
            throw pc98::PowerOff{};
        }
    });
    return p;
}

TEST(Reading, AClickWhileAPageIsDrawnCompletesItAsAHeldButtonWould) {
    const SecondPage plain = second_page("key RETURN\n");
    // The held-button time: the key held from the page's first frame on.
    const SecondPage held = second_page("advance in 8\nkey RETURN\n");
    // The click 40 frames after the first page's wait, while the second page comes out.
    const SecondPage clicked = second_page("advance in 40\nkey RETURN\n");
    const int64_t hold = held.done - held.start, normal = plain.done - plain.start;
    ASSERT_GT(normal, 4 * hold) << "the page is not slow enough to tell";
    const int64_t click_at = clicked.click;
    EXPECT_GT(click_at, clicked.start + 30 * pc98::kFrameNs);
    EXPECT_GT(clicked.done, click_at);
    EXPECT_LE(clicked.done - click_at, hold + pc98::kFrameNs) << "completed later than a held button would";
    // At a wait, the same input is an ordinary click: it turns the page.
    const SecondPage advanced = second_page("advance\n");
    EXPECT_NEAR(double(advanced.done - advanced.start), double(normal), double(pc98::kFrameNs));
}

TEST(Reading, SkipGoesThroughReadPagesOnlyAndTheyOutlastTheRun) {
    const fs::path data = shell_test::fresh_dir("read-pages");
    auto keep = [&](RouteHost& h) {
        ComfortSettings s;
        s.read_pages_file = (data / "read-pages").string();
        h.use_comforts(s);
    };
    // First run: the title entry and two pages turned, so that three page waits were reached.
    play_demo("key RETURN\nuntil page\nkey RETURN\nuntil page\nkey RETURN\nuntil page\n", keep);
    // Second run, skip held from the first page: the three read pages go by, the fourth stops it.
    std::vector<std::pair<int64_t, int64_t>> waits;
    size_t pages_when_stopped = 0;
    play_demo("key RETURN\nskip on\n" + filler(3000), keep, [&](RouteHost& h, pc98::Machine&, int n) {
        waits = h.page_waits;
        if (n == 2500) {
            pages_when_stopped = h.comforts().history().size();
            throw pc98::PowerOff{};
        }
    });
    ASSERT_EQ(waits.size(), 4u) << "skip went past an unread page, or stopped short";
    EXPECT_EQ(pages_when_stopped, 4u);
    EXPECT_EQ(waits[3].second, -1) << "the unread page was turned";
    // The read pages come out at the speed of a held button: the second and third pages each in
    // well under a second.
    const SecondPage held = second_page("advance in 8\nkey RETURN\n");
    for (int i = 1; i <= 2; ++i)
        EXPECT_LE(waits[size_t(i)].first - waits[size_t(i - 1)].second, (held.done - held.start) + 4 * pc98::kFrameNs)
            << "page " << i + 1;
}

// ---- A history that follows the story --------------------------------------------------------

// The history's pages and questions in short: P for a page, Qn/t for a question of n answers
// with answer t taken (-1: open).
std::vector<std::string> kinds_of(const std::deque<HistoryEntry>& h) {
    std::vector<std::string> k;
    for (const auto& e : h)
        k.push_back(e.kind == HistoryEntry::Kind::Page ? "P"
                                                      : "Q" + std::to_string(e.lines.size()) + "/" + std::to_string(e.taken));
    return k;
}

TEST(History, FollowsTheStoryThroughBackLoadAndManyLoads) {
    const fs::path data = shell_test::fresh_dir("history-states");
    const std::string to_choice = "key RETURN\n" + lines("RETURN", 4);
    struct Case {
        const char* name;
        std::string script;
        std::vector<std::string> want;
        std::string last_page;  // the newest page's first line
    } cases[] = {
        // The lighthouse answer, a page, then back past the choice and the beach answer instead.
        {"back past a choice", to_choice + "key RETURN\nuntil page\nback\nkey DOWN\nkey RETURN\nuntil page\n",
         {"P", "P", "P", "P", "P", "Q2/1", "P"}, "浜辺には、"},
        // A state of the third page loaded fifteen times, the last after a page further on.
        {"fifteen loads", "key RETURN\nkey RETURN\nkey RETURN\nsave " + (data / "p3").string() + "\n" +
                              [&] {
                                  std::string s;
                                  for (int i = 0; i < 14; ++i) s += "load " + (data / "p3").string() + "\n";
                                  return s;
                              }() +
                              "key RETURN\nuntil page\nload " + (data / "p3").string() + "\nframes 2\n",
         {"P", "P", "P"}, "祖母の家の二階が、"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Played r = play_demo(c.script);
        EXPECT_EQ(kinds_of(r.history), c.want);
        ASSERT_FALSE(r.history.empty());
        const std::string first = host::sjis_to_utf8(r.history.back().lines.at(0));
        EXPECT_EQ(first.rfind(c.last_page, 0), 0u) << first;
    }
    // A load in a fresh run brings the history the state had, the page on the screen with it.
    Played fresh = play_demo("load " + (data / "p3").string() + "\nframes 2\n");
    EXPECT_EQ(kinds_of(fresh.history), (std::vector<std::string>{"P", "P", "P"}));
}

TEST(History, TextOutTellsThePageShownAfterALoadBackAndForward) {
    const fs::path data = shell_test::fresh_dir("text-out-states");
    const std::string p3 = (data / "p3").string();
    Played r = play_demo("key RETURN\nkey RETURN\nkey RETURN\nsave " + p3 + "\nkey RETURN\nuntil page\nback\n"
                         "forward\nload " + p3 + "\nkey STOP\nkey RETURN\nframes 2\n",
                         text_out_to_game_folder());
    std::istringstream in(r.text_out);
    std::vector<std::string> got;
    for (std::string l; std::getline(in, l);) got.push_back(l.substr(0, l.find("。") == std::string::npos ? l.size() : l.find("。")));
    const std::vector<std::string> want = {
        "title 1: シナリオ　１", "title 2: シナリオ　２", "title 3: シナリオ　３", "title 4: お知らせ",
        "title 5: ＣＧギャラリー", "title 6: ゲーム　終了",
        "page: 夏休みの最初の朝、僕は祖母の住む汐見町の駅に降り立った",
        "page: 「よく来たねえ」駅前で待っていた祖母は、去年より少し小さく見えた",
        "page: 祖母の家の二階が、この夏の僕の部屋だ",
        "page: 引き出しの奥に、色あせた封筒が一通あった",
        "page: 祖母の家の二階が、この夏の僕の部屋だ",        // back
        "page: 引き出しの奥に、色あせた封筒が一通あった",    // forward
        "page: 祖母の家の二階が、この夏の僕の部屋だ",        // the load
        "menu 1: ゲーム　継続", "menu 2: ゲーム　終了",      // the in-game menu
    };
    EXPECT_EQ(got, want);
}

}  // namespace
