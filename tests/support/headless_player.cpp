#include "support/headless_player.h"

#include "host/input_script.h"
#include "hw.h"

namespace testing_support {

HeadlessPlayer::HeadlessPlayer(pc98::MachineConfig cfg, std::unique_ptr<pc98::Host> host)
    : host_(host ? std::move(host) : std::make_unique<host::HeadlessHost>(nullptr, "")) {
    machine_ = std::make_unique<pc98::Machine>(*host_, cfg);
    attach_machine(machine_.get());
    reset_player_state();
}

HeadlessPlayer::~HeadlessPlayer() {
    attach_machine(nullptr);
    machine_.reset();
    reset_player_state();
}

std::unique_ptr<host::HeadlessHost> headless_host(const std::string& script, const std::string& shots) {
    return std::make_unique<host::HeadlessHost>(
        std::make_unique<host::InputScript>(host::InputScript::parse(script, "script")), shots);
}

}  // namespace testing_support
