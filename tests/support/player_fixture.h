// A headless machine with the player's globals at their program-start values, on a fresh game
// folder of the test's own, for tests that run the player's code directly.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "host/headless_host.h"
#include "pc98/machine.h"
#include "support/game_folder.h"
#include "support/machine_rig.h"

namespace testing_support {

// A headless host that lets a test look at the machine at every idle point.
class TestHost : public host::HeadlessHost {
public:
    using HeadlessHost::HeadlessHost;
    std::function<void(pc98::Machine&, int)> on_idle;  // called before the script step
    int idle_count = 0;
    void idle(pc98::Machine& m) override {
        if (on_idle) on_idle(m, idle_count);
        ++idle_count;
        HeadlessHost::idle(m);
    }
};

// Resets every global of the player to its program-start value.
void reset_player_globals();


class PlayerTest : public ::testing::Test {
protected:
    PlayerTest();
    // Starts a fresh machine with the given input script (text of the script itself), opening its
    // files in cfg's game folder, or in game when cfg names none.
    void boot(const std::string& script = "", pc98::MachineConfig cfg = {});
    void TearDown() override;
    GameFolder game;
    std::unique_ptr<TestHost> host;
    std::unique_ptr<pc98::Machine> m;
};

// Plays the whole program (player_main, no argument) on a fresh machine of the host until it is
// switched off or a host error stops it (a test failure); after sees the machine before it goes.
void play_program(pc98::Host& host, const pc98::MachineConfig& cfg, const std::function<void(pc98::Machine&)>& after = {});

// Runs fn until the machine is switched off (the script ends); returns true if it was.
bool runs_to_power_off(const std::function<void()>& fn);

// Plays the whole program in process on a machine of host and cfg, from the player's start
// values, until it ends or the host switches the machine off (then machine_stop gives back what
// the program holds, as its end would); a host's abort fails the test. ended looks at the machine
// before it goes.
void play_whole_program(pc98::Host& host, const pc98::MachineConfig& cfg,
                        const std::function<void(pc98::Machine&)>& started = {},
                        const std::function<void(pc98::Machine&)>& ended = {});

}  // namespace testing_support
