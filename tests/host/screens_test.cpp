// The player's own screens, driven by the input script's screen verbs on the demo game as the
// window's mouse and keys drive them: the slot screen by clicks alone (pages, the question before
// saving over a slot, empty and refused slots told whole), the automatic save at each story's
// start, the preferences taken at once and kept with the environment winning over them, and a
// route that never opens a screen playing exactly as it did without them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "comforts/preferences.h"
#include "comforts/screen_draw.h"
#include "comforts/screens.h"
#include "comforts/slot_screen.h"
#include "comforts/state_file.h"
#include "host/headless_host.h"
#include "host/host_env.h"
#include "host/sdl_comforts.h"
#include "music/music_compiler.h"
#include "pc98/music_driver.h"
#include "shell/player_process.h"
#include "support/demo_run.h"

namespace {

namespace fs = std::filesystem;
using host::SlotScreen;
using testing_support::lines;
using testing_support::play_demo;
using testing_support::Played;
using testing_support::RouteHost;

// The environment variable set for one test, put back as it was afterwards.
class Env {
public:
    Env(const char* name, const std::string& value) : name_(name) {
        if (const char* v = std::getenv(name)) old_ = v, had_ = true;
        ::setenv(name, value.c_str(), 1);
    }
    ~Env() {
        if (had_) ::setenv(name_, old_.c_str(), 1);
        else ::unsetenv(name_);
    }
    Env(const Env&) = delete;
    Env& operator=(const Env&) = delete;

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

// A click in the middle of a place of the screens.
std::string click(host::ui::Rect r) {
    return "screen click " + std::to_string(r.x + r.w / 2) + " " + std::to_string(r.y + r.h / 2) + "\n";
}

// The states folder of the game that play_demo played (its only game folder is its own).
fs::path only_game_states(const fs::path& data) {
    for (const auto& e : fs::directory_iterator(data / "quen")) return e.path();
    return {};
}

TEST(SlotScreen, SavedOverAndLoadedByTheMouseAlone) {
    const fs::path data = shell_test::fresh_dir("slots-by-mouse");
    Env xdg("XDG_DATA_HOME", data.string());
    const std::string slot3 = click(SlotScreen::cell(2));
    const std::string page = "key RETURN\nuntil page\n";
    const std::string script =
        // Page 1 saved in slot 3 of page 2.
        "key RETURN\nuntil page\nshot p1.png\nscreen slots\n" + click(SlotScreen::page_tab(2)) + slot3 +
        "screen shot saved.png\n"
        // Page 2: saving over it asks, and "no" keeps what it had; the program took no click.
        + page + "shot p2.png\nscreen slots\n" + slot3 + "screen shot asked.png\n" + click(SlotScreen::no_button()) +
        "screen close\nframes 30\nshot p2-after.png\n"
        // Loaded: page 1 again.
        "screen slots\n" + click(SlotScreen::mode_tab(SlotScreen::Mode::load)) + slot3 + "frames 2\nshot loaded1.png\n"
        // Page 2 again, saved over slot 3 with "yes"; page 3; slot 3 loaded: page 2.
        + page + "screen slots\n" + slot3 + click(SlotScreen::yes_button()) + "frames 1\n" + page +
        "screen slots\n" + click(SlotScreen::mode_tab(SlotScreen::Mode::load)) + slot3 + "frames 2\nshot loaded2.png\n";
    Played r = play_demo(script);
    ASSERT_TRUE(r.shots.count("loaded2.png")) << "the script did not get through";
    EXPECT_NE(r.shots["p1.png"], r.shots["p2.png"]);
    EXPECT_EQ(r.shots["p2-after.png"], r.shots["p2.png"]) << "a click on the screen reached the program";
    EXPECT_EQ(r.shots["loaded1.png"], r.shots["p1.png"]) << "\"no\" saved over the slot";
    EXPECT_EQ(r.shots["loaded2.png"], r.shots["p2.png"]) << "\"yes\" did not save over the slot";
    EXPECT_NE(r.shots["asked.png"], r.shots["saved.png"]) << "no question over the slot screen";
    // Slot 3 of page 2 is the twelfth slot, labelled with the title menu's name of the scenario.
    const fs::path states = only_game_states(data);
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(states)) files.push_back(e.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"slot12.state"});
    std::ifstream in(states / "slot12.state", std::ios::binary);
    std::string head(64, '\0');
    in.read(head.data(), 64);
    EXPECT_NE(head.find("シナリオ　１"), std::string::npos) << "the label is not the scenario's name";
}

TEST(SlotScreen, EmptyAndRefusedSlotsAreToldWholeInTheGamesLanguage) {
    const fs::path dir = shell_test::fresh_dir("slots-refused");
    Env xdg("XDG_DATA_HOME", (dir / "data").string());
    fs::create_directories(dir / "game");
    SlotScreen s((dir / "game").string());
    std::string why;
    auto slot = [&](int i) { return s.path({1, i}, why); };
    fs::create_directories(fs::path(slot(0)).parent_path());
    std::ofstream(slot(0)) << "not a state at all";
    std::ofstream(slot(1)) << std::string("QUENSTAT\x07\0\0\0", 12) << std::string(64, 'x');
    // A FIFO nobody writes and a file far larger than a state: neither is waited on nor read whole.
    ASSERT_EQ(::mkfifo(slot(3).c_str(), 0600), 0);
    { std::ofstream(slot(4)); }
    fs::resize_file(slot(4), uintmax_t(3) << 30);
    s.open(SlotScreen::Mode::load);
    struct Case {
        int digit;
        std::string info;
    } cases[] = {
        {1, "ページ1のスロット1は読めません：quen のセーブではありません"},
        {2, "ページ1のスロット2は読めません：別の版の quen のセーブです（形式 7）"},
        {3, "ページ1のスロット3：空き"},
        {4, "ページ1のスロット4は読めません：ふつうのファイルではありません"},
        {5, "ページ1のスロット5は読めません：大きすぎて読めません"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digit);
        s.input(host::ui::Input::press(host::ui::Key::digit, c.digit));
        std::string joined;
        for (const std::string& l : s.info()) joined += l;
        EXPECT_EQ(joined, c.info);
        // Loading it does nothing but say why.
        EXPECT_EQ(s.input(host::ui::Input::press(host::ui::Key::load)).kind, SlotScreen::Action::Kind::none);
    }
    // The reasons of the state reader, each told whole.
    const std::pair<std::string, std::string> reasons[] = {
        {"made for another game (the game's files are not the ones it was saved with)",
         "別のゲームのセーブです（ゲームのファイルがセーブしたときと違います）"},
        {"damaged (its checksum does not match its contents)", "壊れています（チェックサムが合いません）"},
        {"damaged (the machine's part is cut short)", "壊れています（the machine's part is cut short）"},
        {"a reason of the future that this screen does not know, told as it is",
         "a reason of the future that this screen does not know, told as it is"},
    };
    for (const auto& [why, told] : reasons) EXPECT_EQ(SlotScreen::reason(why), told);
}

TEST(ScreenDraw, WrappingKeepsEveryCharacterAndJapanesesBreakingRules) {
    struct Case {
        std::string text;
        int width;
        std::vector<std::string> want;
    } cases[] = {
        {"短い", 10, {"短い"}},
        {"ちょうど五字", 6, {"ちょうど五字"}},
        {"あいうえおかきくけこさし", 5, {"あいうえお", "かきくけこ", "さし"}},
        // A full stop never starts a line: the character before it comes along.
        {"あいうえお。かき", 5, {"あいうえ", "お。かき"}},
        // A blank at the start of a wrapped line goes.
        {"abcde fgh", 5, {"abcde", "fgh"}},
        {"", 5, {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(host::ui::wrap(c.text, c.width), c.want);
    }
    // Every character of the screens' own texts has a glyph (none becomes the stand-in 〓).
    std::string all;
    for (char ch = 0x20; ch < 0x7F; ++ch) all += ch;
    for (auto list : {host::HelpScreen::List::keyboard, host::HelpScreen::List::gamepad})
        for (const auto& [key, what] : host::HelpScreen::lines(list)) all += key + what;
    EXPECT_EQ(host::ui::sjis_of(all).find("\x81\xAC"), std::string::npos);
}

TEST(HelpScreen, ListsEveryKeyOfTheWindow) {
    std::string keyboard;
    for (const auto& [key, what] : host::HelpScreen::lines(host::HelpScreen::List::keyboard)) keyboard += key + "|";
    std::string gamepad;
    for (const auto& [key, what] : host::HelpScreen::lines(host::HelpScreen::List::gamepad)) gamepad += key + "|";
    for (const char* k : {"Return", "Esc", "Pause", "F12", "Caps Lock", "Alt+←", "Alt+→", "`", "中ボタン", "Num Lock",
                          "Menu", "Shift+Menu", "Alt+S", "Alt+L", "Alt+M", "Alt+P", "F1", "Scroll Lock", "Alt+R", "F11"})
        EXPECT_NE(keyboard.find(k), std::string::npos) << k;
    for (const char* k : {"Ａ", "Ｂ", "十字キー", "Start", "Back", "LB", "RB", "Ｘ", "Ｙ"})
        EXPECT_NE(gamepad.find(k), std::string::npos) << k;
}

// The automatic saves of scenario 1 and then scenario 2, the newest first; a load is no start.
TEST(AutoSave, AtEachStorysStartAndNotAtALoad) {
    const fs::path data = shell_test::fresh_dir("auto-saves");
    Env xdg("XDG_DATA_HOME", data.string());
    auto keep = [](RouteHost& h) {
        host::ComfortSettings s;
        s.auto_saves = true;
        h.use_comforts(s);
    };
    // Scenario 1's first page, the in-game menu's quit, scenario 2's first page; then the
    // automatic save of scenario 1 loaded, and its page turned.
    const std::string script = "key RETURN\nuntil page\nkey STOP\nkey DOWN\nkey RETURN\nuntil choice\nkey DOWN\n"
                               "key RETURN\nuntil page\nscreen slots\nscreen key PAGEUP\nscreen key 3\nscreen key L\n"
                               "frames 2\nkey RETURN\nuntil page\nframes 2\n";
    play_demo(script, keep);
    const fs::path states = only_game_states(data);
    std::vector<std::string> labels;
    for (int i = 1; i <= SlotScreen::kAutoSaves; ++i) {
        std::ifstream in(states / ("auto" + std::to_string(i) + ".state"), std::ios::binary);
        if (!in) break;
        std::string head(64, '\0');
        in.read(head.data(), 64);
        labels.push_back(head.find("シナリオ　２") != std::string::npos   ? "2"
                         : head.find("シナリオ　１") != std::string::npos ? "1"
                                                                          : "?");
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"2", "1"}));
}

TEST(Preferences, TheFileKeepsWhatItCanAndPassesOverTheRest) {
    host::Preferences p;
    p.instant_text = true;
    p.auto_delay_s = 7.5;
    p.music_gain_db = -6;
    p.skip_all = true;
    p.fullscreen = true;
    p.whole_scale = true;
    EXPECT_EQ(host::parse_preferences(host::format_preferences(p)), p);
    host::Preferences off;
    off.music_gain_db = host::music_gain_steps().front();
    EXPECT_TRUE(host::parse_preferences(host::format_preferences(off)).music_off());
    // Values out of range, unknown lines and extra words are passed over, each alone.
    const host::Preferences read = host::parse_preferences(
        "auto-delay 0.1\nmusic-volume 40\nscale wide\nbrightness 3\nfullscreen on please\ntext instant # comment\n");
    host::Preferences want;
    want.instant_text = true;
    EXPECT_EQ(read, want);
}

// A script that drives the screens reads the preferences; the environment wins over them.
TEST(Preferences, TheEnvironmentWinsOverTheFile) {
    const fs::path dir = shell_test::fresh_dir("prefs-env");
    Env config("XDG_CONFIG_HOME", (dir / "config").string());
    Env video("QUEN_VIDEO", "headless");
    shell_test::write_file(dir / "script.txt", "screen help\n");
    Env input("QUEN_INPUT", (dir / "script.txt").string());
    host::Preferences kept;
    kept.auto_delay_s = 8;
    kept.music_gain_db = -12;
    kept.whole_scale = true;
    kept.skip_all = true;
    std::string why;
    ASSERT_TRUE(host::save_preferences(host::preferences_path(), kept, why)) << why;
    struct Case {
        const char* name;
        const char* value;
        double delay_s, gain_db;
        bool whole;
    } cases[] = {
        {nullptr, nullptr, 8, -12, true},
        {"QUEN_AUTO_DELAY", "2", 2, -12, true},
        {"QUEN_MUSIC_GAIN", "+3", 8, 3, true},
        {"QUEN_SCALE", "sharp", 8, -12, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "the file alone");
        std::unique_ptr<Env> given;
        if (c.name) given = std::make_unique<Env>(c.name, c.value);
        auto setup = host::host_from_environment();
        auto& h = dynamic_cast<host::HeadlessHost&>(*setup.host);
        EXPECT_DOUBLE_EQ(double(h.comforts().auto_delay().ns) / 1e9, c.delay_s);
        EXPECT_DOUBLE_EQ(setup.config.music_gain_db, c.gain_db);
        EXPECT_EQ(h.comforts().whole_scale(), c.whole);
        EXPECT_TRUE(h.comforts().skip_all());
        EXPECT_EQ(h.comforts().settings().preferences_file, host::preferences_path());
    }
    // Without the screens a headless run plays the same whatever the file says.
    shell_test::write_file(dir / "script.txt", "key RETURN\n");
    auto plain = host::host_from_environment();
    auto& h = dynamic_cast<host::HeadlessHost&>(*plain.host);
    EXPECT_FALSE(h.comforts().skip_all());
    EXPECT_DOUBLE_EQ(plain.config.music_gain_db, 0);
}

// The preferences screen's text at once: the next page comes out at the speed of a held button,
// and the choice is kept in the file.
TEST(Preferences, ChangedOnTheScreenTheyTakeEffectAtOnceAndAreKept) {
    const fs::path dir = shell_test::fresh_dir("prefs-screen");
    const std::string file = (dir / "preferences").string();
    // As a player starts: with what the file kept.
    auto with_file = [&](RouteHost& h) {
        const host::Preferences kept = host::load_preferences(file);
        host::ComfortSettings s;
        s.preferences_file = file;
        s.instant_text = kept.instant_text;
        s.auto_delay = pc98::Nanos{int64_t(kept.auto_delay_s * 1e9)};
        h.use_comforts(s);
    };
    auto second_page_ns = [&](const std::string& at_first_wait) {
        int64_t ns = 0;
        play_demo("key RETURN\nuntil page\n" + at_first_wait + "key RETURN\n" + testing_support::filler(2000), with_file,
                  [&](RouteHost& h, pc98::Machine&, int) {
                      if (h.page_waits.size() >= 2) {
                          ns = h.page_waits[1].first - h.page_waits[0].second;
                          throw pc98::PowerOff{};
                      }
                  });
        return ns;
    };
    const int64_t as_written = second_page_ns("");
    fs::remove(file);
    const int64_t instant = second_page_ns("screen preferences\nscreen key RETURN\nscreen key ESC\n");
    EXPECT_LT(instant * 4, as_written) << "the page did not come out at once";
    EXPECT_EQ(host::load_preferences(file).instant_text, true);
    // Changed back by clicks on the row's arrows: the file follows.
    second_page_ns("screen preferences\n" + click(host::PreferencesScreen::left_arrow(host::PreferencesScreen::text_row)) +
                   click(host::PreferencesScreen::right_arrow(host::PreferencesScreen::auto_row)) + "screen close\n");
    const host::Preferences p = host::load_preferences(file);
    EXPECT_FALSE(p.instant_text);
    EXPECT_DOUBLE_EQ(p.auto_delay_s, 4);
}

// The music's volume on the preferences screen changes the music as it plays: 6 dB down halves
// it, off silences it (against the same second of the same music played at full volume).
TEST(Preferences, TheMusicVolumeChangesTheMusicAsItPlays) {
    // The RMS of the music's third second, the preferences' music row stepped left `steps` times
    // after the first.
    auto rms = [](int steps, double& gain_db) {
        host::HeadlessHost h(nullptr, "");
        double sum = 0;
        int64_t n = 0;
        h.audio_tap = [&](std::span<const int16_t> b) {
            for (int16_t v : b) sum += double(v) * v;
            n += int64_t(b.size());
        };
        pc98::Machine m(h);
        EXPECT_EQ(m.music().presence(), 1);
        auto smf = music::compile_music("tempo 60\npart a channel 1 program 48\nv70 (o4 [ceg]1 |)8\n");
        std::copy(smf.begin(), smf.end(), m.conventional(m.music().buffer(), smf.size()));
        m.music().start(0);
        h.wait_until(pc98::Nanos{1'000'000'000});
        host::Screens screens(h.comforts(), nullptr);
        screens.open(host::Screens::Which::preferences, m);
        auto key = [&](host::ui::Key k) { screens.input(host::ui::Input::press(k), m, pc98::Nanos{0}); };
        key(host::ui::Key::down);
        key(host::ui::Key::down);  // the music's row
        for (int i = 0; i < steps; ++i) key(host::ui::Key::left);
        gain_db = m.music().player_gain_db();
        h.wait_until(pc98::Nanos{2'000'000'000});
        sum = 0, n = 0;
        h.wait_until(pc98::Nanos{3'000'000'000});
        return std::sqrt(sum / double(std::max<int64_t>(n, 1)));
    };
    double db = 0;
    const double full = rms(0, db);
    ASSERT_GT(full, 100);
    EXPECT_NEAR(rms(2, db) / full, 0.5, 0.01);  // 0 dB, -3 dB, -6 dB
    EXPECT_DOUBLE_EQ(db, -6);
    EXPECT_EQ(rms(20, db), 0) << "the music did not go off";
    EXPECT_TRUE(std::isinf(db));
}

// The window's input while a screen is open goes to the screen, by keys, mouse and gamepad alike;
// only the releases of what was held before reach the machine.
TEST(SdlComforts, AScreenTakesTheWindowsInputWhileItIsOpen) {
    const fs::path dir = shell_test::fresh_dir("sdl-screens");
    Env xdg("XDG_DATA_HOME", (dir / "data").string());
    host::HeadlessHost h(nullptr, "");
    pc98::MachineConfig cfg;
    cfg.music = false;
    cfg.game_dir = dir.string();
    pc98::Machine m(h, cfg);
    host::SdlComforts c({}, nullptr);
    using Which = host::Screens::Which;
    auto key = [&](Uint32 type, SDL_Scancode sc, Uint16 mod = 0, Uint8 repeat = 0) {
        SDL_Event e{};
        e.type = type;
        e.key.keysym.scancode = sc;
        e.key.keysym.mod = mod;
        e.key.repeat = repeat;
        return c.handle(m, e);
    };
    auto pad = [&](Uint32 type, SDL_GameControllerButton b) {
        SDL_Event e{};
        e.type = type;
        e.cbutton.which = 1;
        e.cbutton.button = Uint8(b);
        return c.handle(m, e);
    };
    auto mouse = [&](Uint32 type, host::ui::Rect r) {
        SDL_Event e{};
        e.type = type;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.x = r.x + r.w / 2;
        e.button.y = r.y + r.h / 2;
        return c.handle(m, e);
    };
    EXPECT_FALSE(mouse(SDL_MOUSEBUTTONDOWN, {10, 10, 1, 1})) << "no screen: the machine's click";
    EXPECT_FALSE(mouse(SDL_MOUSEBUTTONUP, {10, 10, 1, 1}));
    // F1: help; its close button by a click, whose release is the screen's too.
    EXPECT_TRUE(key(SDL_KEYDOWN, SDL_SCANCODE_F1));
    EXPECT_EQ(c.screens().open_screen(), Which::help);
    EXPECT_TRUE(key(SDL_KEYDOWN, SDL_SCANCODE_A)) << "a key reached the machine";
    EXPECT_FALSE(key(SDL_KEYUP, SDL_SCANCODE_RETURN)) << "the release of a key held before";
    EXPECT_TRUE(mouse(SDL_MOUSEBUTTONDOWN, host::HelpScreen::rect(host::HelpScreen::close_button)));
    EXPECT_EQ(c.screens().open_screen(), Which::none);
    EXPECT_TRUE(mouse(SDL_MOUSEBUTTONUP, host::HelpScreen::rect(host::HelpScreen::close_button)));
    // The gamepad: north opens help, the d-pad goes to its preferences button, south presses it,
    // east closes.
    EXPECT_TRUE(pad(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_Y));
    EXPECT_EQ(c.screens().open_screen(), Which::help);
    pad(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_DPAD_LEFT);
    pad(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_DPAD_LEFT);
    EXPECT_TRUE(pad(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_A)) << "south reached the machine";
    EXPECT_EQ(c.screens().open_screen(), Which::preferences);
    pad(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_B);
    EXPECT_EQ(c.screens().open_screen(), Which::none);
    // Alt+M: the slot screen, Esc closes it; Alt+P the preferences, Alt+P again closes them.
    EXPECT_TRUE(key(SDL_KEYDOWN, SDL_SCANCODE_M, KMOD_LALT));
    EXPECT_EQ(c.screens().open_screen(), Which::slots);
    EXPECT_TRUE(key(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE));
    EXPECT_EQ(c.screens().open_screen(), Which::none);
    // The Esc that closed it, held: its repeats and its release are not the machine's.
    EXPECT_TRUE(key(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE, 0, 1));
    EXPECT_TRUE(key(SDL_KEYUP, SDL_SCANCODE_ESCAPE));
    EXPECT_FALSE(key(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE)) << "a new Esc is the machine's";
    EXPECT_FALSE(key(SDL_KEYUP, SDL_SCANCODE_ESCAPE));
    EXPECT_TRUE(key(SDL_KEYDOWN, SDL_SCANCODE_P, KMOD_LALT));
    EXPECT_EQ(c.screens().open_screen(), Which::preferences);
    EXPECT_FALSE(key(SDL_KEYDOWN, SDL_SCANCODE_F11)) << "fullscreen is the window's";
    EXPECT_TRUE(key(SDL_KEYDOWN, SDL_SCANCODE_P, KMOD_LALT));
    EXPECT_EQ(c.screens().open_screen(), Which::none);
}

// Everything the screens add, switched on and never used: the same screens, flags and times.
TEST(Screens, UnusedTheyChangeNoScreenNoFlagAndNoTime) {
    const fs::path data = shell_test::fresh_dir("screens-unused");
    Env xdg("XDG_DATA_HOME", data.string());
    const std::string route = "key RETURN\nshot title.png\n" + lines("RETURN", 4) + "shot choice.png\nkey RETURN\n" +
                              lines("RETURN", 3) + "shot p7.png\n" + lines("RETURN", 4) + "shot end.png\n" +
                              lines("DOWN", 5) + "key RETURN\n";
    Played plain = play_demo(route, [](RouteHost& h) { h.tap_off = true; });
    Played with = play_demo(route, [&](RouteHost& h) {
        host::ComfortSettings s;
        s.auto_saves = true;
        s.keep_read_pages = true;
        s.preferences_file = (data / "preferences").string();
        h.use_comforts(s);
    });
    ASSERT_EQ(plain.shots.size(), 4u);
    EXPECT_EQ(with.shots, plain.shots);
    EXPECT_EQ(with.flags, plain.flags);
    EXPECT_EQ(with.end_ns, plain.end_ns);
    EXPECT_EQ(with.idle_points, plain.idle_points);
    EXPECT_TRUE(fs::exists(only_game_states(data) / "auto1.state")) << "the automatic save was not made";
}

}  // namespace
