/*
 * Ties the life of one emulated machine to the player's global state, and builds saved states from
 * that machine. A state is written in a fixed order: the machine's bytes, a tag and resume record,
 * then the player's globals.
 */
#include "support/headless_player.h"

#include "host/input_script.h"
#include "hw.h"
#include "shell/entry.h"
#include "shell/machine_state.h"
#include "shell/saved_state.h"

namespace testing_support {

HeadlessPlayer::HeadlessPlayer(pc98::MachineConfig cfg, std::unique_ptr<pc98::Host> host)
    : host_(host ? std::move(host) : std::make_unique<host::HeadlessHost>(nullptr, "")) {
    machine_ = std::make_unique<pc98::Machine>(*host_, cfg);
    attach_machine(machine_.get());
    reset_player_state();
}

HeadlessPlayer::~HeadlessPlayer() {
    // Detaching comes first, so that the player's code is not left attached to a destroyed
    // machine. The host outlives the machine built on it.
    attach_machine(nullptr);
    machine_.reset();
    reset_player_state();
}

std::unique_ptr<host::HeadlessHost> headless_host(const std::string& script, const std::string& shots) {
    return std::make_unique<host::HeadlessHost>(
        std::make_unique<host::InputScript>(host::InputScript::parse(script, "script")), shots);
}

}  // namespace testing_support

namespace testing_support {

std::vector<uint8_t> start_with_title_state(pc98::Machine& m) {
    // The volatile pointer forces a real reference to player_main, though it is not called.
    static int (*volatile entry)(int, char**) = &player_main;
    (void)entry;
    machine_start();
    m.set_program(&saved_state_program());
    return title_state(m);
}

std::vector<uint8_t> title_state(pc98::Machine& m) {
    pc98::StateWriter w;
    m.save_machine(w);
    w.put(uint32_t(0x59414C50));  // "PLAY"
    w.fields(uint8_t(WaitPlace::title_menu), int16_t(0), uint16_t(0), int16_t(0), int16_t(-1));
    save_player_state(w);
    return std::move(w.data());
}

}  // namespace testing_support
