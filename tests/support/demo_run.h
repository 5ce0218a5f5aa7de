// The demo game played in process by an input script from fresh flags, without music, on a game
// folder of the run's own: its screenshots, FLAG.DAT, end time, history and text-out afterwards.
// The tests of what the hosts add (the comforts, the screens) share it.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "comforts/comforts.h"
#include "support/player_fixture.h"

namespace testing_support {

std::string slurp(const std::filesystem::path& p);

// A headless host whose tap can be switched off altogether, or watched: the virtual times at
// which page waits begin and end.
class RouteHost : public TestHost {
public:
    using TestHost::TestHost;
    bool tap_off = false;
    std::vector<std::pair<int64_t, int64_t>> page_waits;
    pc98::StoryTap* story_tap() override;

private:
    struct Watch final : pc98::StoryTap {
        RouteHost& h;
        explicit Watch(RouteHost& host) : h(host) {}
        pc98::StoryTap& in() { return h.comforts(); }
        void text(uint8_t a, uint8_t b, int l, int c) override { in().text(a, b, l, c); }
        void page_waiting() override;
        void page_turned() override;
        void page_cleared() override { in().page_cleared(); }
        void question(std::span<const std::string> a) override { in().question(a); }
        void answered(int i) override { in().answered(i); }
        void aside(bool open) override { in().aside(open); }
        void menu(Menu w, std::span<const std::string> e) override { in().menu(w, e); }
    } watch_{*this};
};

struct Played {
    std::map<std::string, std::string> shots;  // file name to PNG bytes
    std::string flags;                         // FLAG.DAT afterwards
    int64_t end_ns = 0;                        // virtual time at the end
    uint64_t idle_points = 0;
    std::deque<host::HistoryEntry> history;
    std::string text_out;
};

using Setup = std::function<void(RouteHost&)>;
using OnIdle = std::function<void(RouteHost&, pc98::Machine&, int)>;

// Plays the demo game with the script from fresh flags (or the flags given), in process,
// without music. The game folder's screenshots folder is "shots" in it.
Played play_demo(const std::string& script, const Setup& setup = {}, const OnIdle& on_idle = {},
                 const std::string& flags = std::string(256, '\0'));

// n lines of "key KEY".
std::string lines(const std::string& key, int n);
// Input that only lets frames pass: the script's commands at idle points that skip and auto do
// not take.
std::string filler(int n);

}  // namespace testing_support
