// Run-ahead in the window host. The clock's rules on tables of steps; then a demo route played in
// the window host (SDL's dummy display, real time) by an input script with run-ahead on and off:
// the same frames, at the same machine times, and the same last screen. Only when a frame reaches
// the window moves, and never by more than a frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host/machine_clock.h"
#include "host/sdl_host.h"
#include "pc98/machine.h"
#include "support/game_folder.h"
#include "support/player_fixture.h"

namespace {

namespace fs = std::filesystem;
using host::MachineClock;
constexpr int64_t kFrame = pc98::kFrameNs;

// ---- The clock ---------------------------------------------------------------------------------

TEST(MachineClock, TheProgramsWorkTakesNoMachineTimeOnlyItsWaitsDo) {
    MachineClock c(kFrame);
    c.reached(5'000'000, 0);
    EXPECT_EQ(c.at(1'000'000), 5'000'000);
    EXPECT_EQ(c.at(9'000'000), 5'000'000);  // a host that is behind: the machine is not
    c.reached(4'000'000, 9'000'000);        // a wait for what has passed changes nothing
    EXPECT_EQ(c.at(9'000'000), 5'000'000);
    // Only a host more than a quarter of a second behind loses time, and for good.
    const int64_t late = 2'000'000'000;
    EXPECT_EQ(c.now(late), late - MachineClock::kMaxBehindNs);
    c.reached(late - MachineClock::kMaxBehindNs + 1'000'000, late);
    EXPECT_EQ(c.at(late), late - MachineClock::kMaxBehindNs + 1'000'000);
    // A negative lead is no lead.
    EXPECT_EQ(MachineClock(-5).max_ahead(), 0);
}

TEST(MachineClock, AWaitForTimeMayEndUpToTheLeadEarly) {
    struct Case {
        const char* what;
        int64_t lead, target, wake;  // a wait for machine time target may end at wall time wake
    };
    const Case cases[] = {
        {"run-ahead: a frame early", kFrame, 30'000'000, 30'000'000 - kFrame},
        {"no run-ahead: at its time", 0, 30'000'000, 30'000'000},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        MachineClock c(k.lead);
        EXPECT_EQ(c.wake_for(k.target), k.wake);
        c.reached(k.target, k.wake);
        EXPECT_EQ(c.at(k.wake), k.target);
        EXPECT_EQ(c.at(k.wake) - k.wake, k.lead);
    }
}

TEST(MachineClock, AtAWaitForThePlayerTheClockRunsWithTheWallAndAnInputTakesItsOwnMoment) {
    MachineClock c(kFrame);
    c.reached(20'000'000, 10'000'000);  // 10 ms ahead when the program comes to its wait
    c.hold();
    EXPECT_EQ(c.at(15'000'000), 20'000'000);  // no going back, no running on ahead
    EXPECT_EQ(c.wall_at(30'000'000), 30'000'000);
    EXPECT_EQ(c.wall_at(19'000'000), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(c.at(25'000'000), 25'000'000);  // the wall has caught up
    c.release(40'000'000);                  // a click at 40 ms is taken at 40 ms
    EXPECT_EQ(c.at(40'000'000), 40'000'000);
    EXPECT_EQ(c.at(41'000'000), 40'000'000);
    EXPECT_EQ(c.wall_at(50'000'000), std::numeric_limits<int64_t>::max());
    // A host far behind catches up at the wait.
    c.hold();
    EXPECT_EQ(c.at(90'000'000), 90'000'000);
    // A frame waited for at a wait for the player ends the hold.
    c.reached(95'000'000, 91'000'000);
    EXPECT_FALSE(c.holding());
    EXPECT_EQ(c.at(91'000'000), 95'000'000);
}

TEST(MachineClock, MachineTimeNeverGoesBackNorRunsMoreThanTheLeadAheadNorFallsFarBehind) {
    std::mt19937_64 rng(31);
    MachineClock c(kFrame);
    int64_t wall = 0, last = 0;
    for (int i = 0; i < 20000; ++i) {
        wall += int64_t(rng() % 3'000'000);
        switch (rng() % 4) {
        case 0: {
            // A wait, as the host makes it: asleep until the wake time, a little late.
            int64_t t = c.at(wall) + int64_t(rng() % uint64_t(2 * kFrame));
            wall = std::max(wall, c.wake_for(t)) + int64_t(rng() % 200'000);
            c.reached(t, wall);
            // At t at least; more only where the wall or an earlier machine time was.
            ASSERT_GE(c.at(wall), t) << i;
            ASSERT_LE(c.at(wall), std::max({t, last, wall})) << i;
            break;
        }
        case 1: c.hold(); break;
        case 2: c.release(wall); break;
        default: wall += int64_t(rng() % 400'000'000); break;  // a stall
        }
        int64_t now = c.now(wall);
        ASSERT_GE(now, last) << i;
        ASSERT_LE(now - wall, kFrame) << i;
        ASSERT_GE(now, wall - MachineClock::kMaxBehindNs) << i;
        last = now;
    }
}

// ---- The window host on a demo route -------------------------------------------------------------

const fs::path kGame = fs::path(QUEN_BUILD_DIR) / "game";

uint64_t fnv1a(const uint8_t* p, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

struct Shown {
    int64_t frame;   // the machine's frame count when the frame was presented
    uint64_t hash;   // of its pixels
    bool operator==(const Shown&) const = default;
};

// The window host with a watcher in front: every frame the machine presents, and how far machine
// time was ahead of the wall clock then. The watcher's clock starts before the window host's,
// so that what it sees ahead is never more than the host was. (The script's commands go from
// the window host to the machine, which calls back through the watcher.)
class Watched final : public pc98::Host {
public:
    explicit Watched(bool run_ahead, const std::string& script, const std::string& shots)
        : start_(std::chrono::steady_clock::now()) {
        host::WindowOptions o;
        o.run_ahead = run_ahead;
        inner_ = host::make_sdl_host(std::make_unique<host::InputScript>(host::InputScript::parse(script, "route")),
                                     shots, {}, o);
    }
    pc98::Machine* m = nullptr;
    std::vector<Shown> shown;
    int64_t most_ahead = INT64_MIN;

    pc98::Nanos now() override { return inner_->now(); }
    void spend(pc98::Nanos d) override { inner_->spend(d); }
    void wait_until(pc98::Nanos t) override { inner_->wait_until(t); }
    void pump(pc98::Machine& mm) override { inner_->pump(mm); }
    void idle(pc98::Machine& mm) override { inner_->idle(mm); }
    void present(const pc98::IndexedFrame& f) override {
        int64_t wall = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_).count();
        most_ahead = std::max(most_ahead, m->now().ns - wall);
        f.to_rgb(*rgb_);
        shown.push_back({m->frame_count().n, fnv1a(rgb_->px.data(), rgb_->px.size())});
        inner_->present(f);
    }
    bool keeps_frames() const override { return inner_->keeps_frames(); }
    bool loads_in_background() const override { return inner_->loads_in_background(); }
    void graphics_mode_set(pc98::Machine& mm) override { inner_->graphics_mode_set(mm); }
    void mouse_warped(int x, int y) override { inner_->mouse_warped(x, y); }
    pc98::StoryTap* story_tap() override { return inner_->story_tap(); }
    void file_committing(pc98::Machine& mm, const std::string& p, std::vector<uint8_t>& b) override {
        inner_->file_committing(mm, p, b);
    }
private:
    std::chrono::steady_clock::time_point start_;
    std::unique_ptr<pc98::Host> inner_;
    std::unique_ptr<pc98::RgbFrame> rgb_ = std::make_unique<pc98::RgbFrame>();
};

struct Played {
    std::vector<Shown> shown;
    std::string last_screen;   // the script's screenshot
    int64_t end_frame = 0;
    int64_t most_ahead = 0;
};

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

Played play(bool run_ahead, const std::string& script) {
    testing_support::GameFolder game("runahead-" + std::string(run_ahead ? "on" : "off"), ::testing::TempDir());
    game.copy_from(kGame, {"PIC", "STORY"});
    game.write("FLAG.DAT", std::string(256, '\0'));
    fs::create_directory(game / "shots");
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    Played r;
    Watched host(run_ahead, script, (game / "shots").string());
    pc98::MachineConfig cfg = game.config();
    cfg.music = false;
    testing_support::play_whole_program(
        host, cfg, [&](pc98::Machine& m) { host.m = &m; },
        [&](pc98::Machine& m) { r.end_frame = m.frame_count().n; });
    r.shown = std::move(host.shown);
    r.most_ahead = host.most_ahead;
    unsetenv("SDL_VIDEODRIVER");
    r.last_screen = slurp(game / "shots" / "end.png");
    return r;
}

TEST(RunAhead, ADemoRouteShowsTheSameFramesAtTheSameMachineTimesOnlyEarlier) {
    // Scenario 2 from the title menu: its picture fading in, a page typed at the story's speed,
    // the next by a key, the first question answered with the mouse, and the page after it.
    const std::string route =
        "key DOWN\nkey RETURN\nkey RETURN\nmove 460 260\nclick left\nclick left\nkey RETURN\nframes 20\nshot end.png\n";
    const Played off = play(false, route);
    const Played on = play(true, route);
    ASSERT_GT(off.shown.size(), 100u);
    ASSERT_FALSE(off.last_screen.empty());
    EXPECT_EQ(on.shown.size(), off.shown.size());
    for (size_t i = 0; i < std::min(on.shown.size(), off.shown.size()); ++i)
        ASSERT_EQ(on.shown[i], off.shown[i]) << "frame " << i << " shown";
    EXPECT_EQ(on.last_screen, off.last_screen);
    EXPECT_EQ(on.end_frame, off.end_frame);
    // Without run-ahead no frame is shown before its time; with it, frames are, by a frame at most.
    EXPECT_LE(off.most_ahead, 0);
    EXPECT_GT(on.most_ahead, 0);
    EXPECT_LE(on.most_ahead, kFrame);
}

}  // namespace
