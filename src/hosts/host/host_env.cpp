#include "host/host_env.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <SDL.h>

#include "files/bounded_read.h"
#include "comforts/preferences.h"
#include "game/game_info.h"
#include "host/flag_home.h"
#include "host/headless_host.h"
#include "host/sdl_host.h"

namespace host {

namespace {
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}
[[noreturn]] void bad(const std::string& msg) { throw pc98::HostAbort{2, "quen: " + msg}; }
// A setting's value as a message quotes it: escapes and bytes that are not UTF-8 shown as \xNN,
// cut after 200 characters.
std::string shown(const std::string& v) { return "'" + files::printable(v, 200) + "'"; }

// QUEN_MUSIC_GAIN: decibels, -30 to +12, with or without a sign and a "dB" after the number.
double music_gain_db(const std::string& v) {
    std::string num = v;
    if (num.size() > 2 && (num.ends_with("dB") || num.ends_with("db"))) num.resize(num.size() - 2);
    while (!num.empty() && num.back() == ' ') num.pop_back();
    size_t used = 0;
    double db = 0;
    try {
        db = std::stod(num, &used);
    } catch (...) {
        used = 0;
    }
    if (num.empty() || used != num.size() || !(db >= -30 && db <= 12))
        bad("QUEN_MUSIC_GAIN must be a gain in decibels from -30 to +12, not " + shown(v));
    return db;
}

// QUEN_AUTO_DELAY: seconds, 0.5 to 60.
pc98::Nanos auto_delay(const std::string& v) {
    size_t used = 0;
    double s = 0;
    try {
        s = std::stod(v, &used);
    } catch (...) {
        used = 0;
    }
    if (used != v.size() || !(s >= 0.5 && s <= 60))
        bad("QUEN_AUTO_DELAY must be a time in seconds from 0.5 to 60, not " + shown(v));
    return pc98::Nanos{int64_t(s * 1e9)};
}

bool on_off(const char* name, const std::string& v) {
    if (v.empty() || v == "off") return false;
    if (v == "on") return true;
    bad(std::string(name) + " must be 'on' or 'off', not " + shown(v));
}

// QUEN_WATCH: the descriptor of quen-game's socket, which the window reads its builds from.
int watch_descriptor(const std::string& v) {
    if (v.empty()) return -1;
    int fd = -1;
    try {
        size_t used = 0;
        fd = std::stoi(v, &used);
        if (used != v.size()) fd = -1;
    } catch (...) {
        fd = -1;
    }
    struct stat st{};
    if (fd < 3 || ::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode))
        bad("QUEN_WATCH is set by quen-game play --watch to its socket's descriptor; '" + files::printable(v, 200) +
            "' is none (play without it, or with quen-game play --watch)");
    return fd;
}

// The comforts' settings: the preferences kept by the preferences screen (when prefs is given),
// and over them what the environment says.
ComfortSettings comforts_from_environment(const Preferences& prefs) {
    ComfortSettings c;
    c.text_out = env("QUEN_TEXT_OUT");
    c.auto_on = on_off("QUEN_AUTO", env("QUEN_AUTO"));
    c.auto_delay = pc98::Nanos{int64_t(prefs.auto_delay_s * 1e9)};
    if (std::string d = env("QUEN_AUTO_DELAY"); !d.empty()) c.auto_delay = auto_delay(d);
    c.speak = on_off("QUEN_SPEAK", env("QUEN_SPEAK"));
    c.whole_scale = prefs.whole_scale;
    if (std::string s = env("QUEN_SCALE"); !s.empty()) {
        if (s != "whole" && s != "sharp") bad("QUEN_SCALE must be 'whole' or 'sharp', not '" + files::printable(s, 200) + "'");
        c.whole_scale = s == "whole";
    }
    c.instant_text = prefs.instant_text;
    c.skip_all = prefs.skip_all;
    c.fullscreen = prefs.fullscreen;
    return c;
}
}  // namespace

HostSetup host_from_environment() {
    HostSetup s;
    std::string video = env("QUEN_VIDEO"), input = env("QUEN_INPUT"), shots = env("QUEN_SHOTS");
    std::string mouse = env("QUEN_MOUSE"), music = env("QUEN_MUSIC");
    if (!video.empty() && video != "headless" && video != "sdl")
        bad("QUEN_VIDEO must be 'headless' or 'sdl', not " + shown(video));
    if (!mouse.empty() && mouse != "none") bad("QUEN_MOUSE must be 'none' or unset, not " + shown(mouse));
    if (!music.empty() && music != "none") bad("QUEN_MUSIC must be 'none' or unset, not " + shown(music));
    s.config.mouse = mouse != "none";
    s.config.music = music != "none";
    s.config.soundfont = env("QUEN_SOUNDFONT");
    // A game folder named from anywhere (a desktop entry, an installed game): the flags live where
    // they can be saved. Without QUEN_GAME the game is the current folder, flags and all.
    if (std::string game = env("QUEN_GAME"); !game.empty()) {
        std::error_code ec;
        if (!std::filesystem::is_directory(game, ec)) bad("QUEN_GAME: " + shown(game) + " is not a folder");
        s.config.game_dir = game;
        s.config.save_dir = flag_home_for(game);
    }
    // A GAME.INF that cannot be used leaves the game without its name: said once, as its saved
    // states and flags then go by the folder's place.
    if (std::string why; !gameinfo::read(s.config.game_dir, why) && !why.empty())
        std::fprintf(stderr, "quen: %s: the game is played as one without a name\n", why.c_str());
    if (!shots.empty()) {
        std::error_code ec;
        if (!std::filesystem::is_directory(shots, ec)) bad("QUEN_SHOTS: " + shown(shots) + " is not a directory");
    }
    std::unique_ptr<InputScript> script;
    if (!input.empty()) {
        try {
            script = std::make_unique<InputScript>(InputScript::load(input));
        } catch (const ScriptError& e) {
            bad(std::string("input script: ") + e.what());
        }
        if (auto caps = script->initial_caps()) s.config.caps_locked = *caps;
    }
    // A player's preferences are read in the window, or by a script that drives the screens;
    // any other headless run plays the same whatever the file says.
    const bool player = video != "headless" || (script && script->uses_screens());
    const std::string prefs_file = player ? preferences_path() : "";
    const Preferences prefs = load_preferences(prefs_file);
    ComfortSettings comforts = comforts_from_environment(prefs);
    comforts.preferences_file = prefs_file;
    s.config.music_gain_db = prefs.music_gain_db;
    if (std::string g = env("QUEN_MUSIC_GAIN"); !g.empty()) s.config.music_gain_db = music_gain_db(g);
    // The read pages and the automatic saves are kept for a player: in the window, or by a
    // script that plays as one.
    comforts.keep_read_pages = video != "headless" || (script && script->uses_comforts());
    comforts.auto_saves = comforts.keep_read_pages;
    if (video == "headless") {
        auto h = std::make_unique<HeadlessHost>(std::move(script), shots);
        if (std::string out = env("QUEN_AUDIO_OUT"); !out.empty()) h->write_audio_to(out);
        h->use_comforts(std::move(comforts));
        if (!env("QUEN_WATCH").empty()) h->watch();
        s.host = std::move(h);
    }
    else {
        // A player's memory counts in the window; headless renderings stay those that are compared.
        s.config.music_samples_on_demand = true;
        WindowOptions window;
        if (std::string r = env("QUEN_RUNAHEAD"); !r.empty()) window.run_ahead = on_off("QUEN_RUNAHEAD", r);
        window.watch_fd = watch_descriptor(env("QUEN_WATCH"));
        s.host = make_sdl_host(std::move(script), shots, std::move(comforts), window);
    }
    return s;
}

// SDL allows this call before SDL_Init, so it also serves for errors thrown before there is a
// host.
void show_error_box(const char* title, const char* text) {
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, nullptr);
}

}  // namespace host
