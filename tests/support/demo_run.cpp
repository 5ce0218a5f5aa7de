/*
 * Plays the demo in a temporary copy of its game folder and gathers the results into a Played
 * before that folder is deleted. Story events pass through RouteHost's watcher, which notes
 * page-wait times and forwards each event to the comforts.
 */
#include "support/demo_run.h"

#include <fstream>
#include <sstream>

namespace testing_support {

namespace fs = std::filesystem;

namespace {
const fs::path kGame = fs::path(QUEN_BUILD_DIR) / "game";
}  // namespace

// A file that can't be opened yields an empty string, just like an empty file.
std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// With the tap off, page_waits gets no entries either.
pc98::StoryTap* RouteHost::story_tap() { return tap_off ? nullptr : &watch_; }

void RouteHost::Watch::page_waiting() {
    // The end stays -1 until the page is turned, so a wait cut short remains recognisable.
    h.page_waits.push_back({h.now().ns, -1});
    in().page_waiting();
}

void RouteHost::Watch::page_turned() {
    // Needs an earlier page_waiting, as back() on an empty vector is undefined.
    h.page_waits.back().second = h.now().ns;
    in().page_turned();
}

Played play_demo(const std::string& script, const Setup& setup, const OnIdle& on_idle, const std::string& flags) {
    testing_support::GameFolder game("comforts-" + testing_support::test_folder_tag(), ::testing::TempDir());
    game.copy_from(kGame, {"PIC", "BGM", "STORY"});
    game.write("FLAG.DAT", flags);
    fs::create_directory(game / "shots");
    auto host = std::make_unique<RouteHost>(
        std::make_unique<host::InputScript>(host::InputScript::parse(script, "route")), (game / "shots").string());
    // Runs before the program starts, so its settings hold from the first event.
    if (setup) setup(*host);
    RouteHost* h = host.get();
    if (on_idle) host->on_idle = [&](pc98::Machine& m, int n) { on_idle(*h, m, n); };
    pc98::MachineConfig cfg = game.config();
    cfg.music = false;
    Played r;
    play_whole_program(*host, cfg, {}, [&](pc98::Machine& m) {
        r.end_ns = m.now().ns;
        r.idle_points = m.idle_points();
    });
    for (const auto& e : fs::directory_iterator(game / "shots"))
        if (e.path().extension() == ".png") r.shots[e.path().filename().string()] = slurp(e.path());
    // A missing flag file reads as empty.
    r.flags = game.read("FLAG.DAT").value_or("");
    r.history = host->comforts().history();
    if (fs::exists(game / "text.txt")) r.text_out = slurp(game / "text.txt");
    return r;
}

// For example, DOWN and 2 give "key DOWN\nkey DOWN\n"; zero or less gives an empty string.
std::string lines(const std::string& key, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "key " + key + "\n";
    return s;
}

std::string filler(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "frames 1\n";
    return s;
}

}  // namespace testing_support
