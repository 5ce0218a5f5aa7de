/*
 * Sets up a machine for the player's code and takes it down again, in two ways. The fixture keeps
 * host and machine as members between boot and TearDown, while play_whole_program holds its
 * machine on the stack for one run of player_main. Both attach the machine before resetting the
 * player's globals, and detach it before it is destroyed.
 */
#include "support/player_fixture.h"

#include <cctype>

#include "host/input_script.h"
#include "hw.h"
#include "shell/entry.h"
#include "shell/machine_state.h"

namespace testing_support {

void reset_player_globals() { reset_player_state(); }

PlayerTest::PlayerTest() : game(test_folder_tag(), ::testing::TempDir()) {}

void PlayerTest::boot(const std::string& script, pc98::MachineConfig cfg) {
    if (cfg.game_dir.empty()) cfg.game_dir = game.path().string();
    // A test may boot repeatedly: the old machine goes first, since it was built on the host
    // replaced below.
    attach_machine(nullptr);
    m.reset();
    auto s = std::make_unique<host::InputScript>(host::InputScript::parse(script, "test-script"));
    // Read before the script is moved into the host; a script without an initial caps state leaves
    // cfg's setting.
    if (auto caps = s->initial_caps()) cfg.caps_locked = *caps;
    host = std::make_unique<TestHost>(std::move(s), ::testing::TempDir());
    m = std::make_unique<pc98::Machine>(*host, cfg);
    attach_machine(m.get());
    reset_player_globals();
}

void PlayerTest::TearDown() {
    attach_machine(nullptr);
    m.reset();
    host.reset();
    reset_player_globals();
}

void play_program(pc98::Host& host, const pc98::MachineConfig& cfg, const std::function<void(pc98::Machine&)>& after) {
    play_whole_program(host, cfg, {}, after);
}

// A normal return of fn gives false; exceptions other than PowerOff pass through.
bool runs_to_power_off(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const pc98::PowerOff&) {
        return true;
    }
    return false;
}

void play_whole_program(pc98::Host& host, const pc98::MachineConfig& cfg,
                        const std::function<void(pc98::Machine&)>& started,
                        const std::function<void(pc98::Machine&)>& ended) {
    pc98::Machine m(host, cfg);
    attach_machine(&m);
    reset_player_state();
    if (started) started(m);
    char prog[] = "quen";
    char* argv[] = {prog, nullptr};
    try {
        player_main(1, argv);
    } catch (const pc98::PowerOff&) {
        // Switched off mid-story: give back what the program holds, as its end would.
        machine_stop();
    } catch (const pc98::HostAbort& e) {
        ADD_FAILURE() << e.message;
        machine_stop();
    }
    // Also reached after a power-off or abort, with the machine still attached.
    if (ended) ended(m);
    attach_machine(nullptr);
    reset_player_state();
}

}  // namespace testing_support
