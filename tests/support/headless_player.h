// The machine that the player's code runs on, for tests, benchmarks and fuzz targets: made on a
// host (headless unless given), attached for the player's code with the player's globals at
// their program-start values, and detached again when it goes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/headless_host.h"
#include "pc98/machine.h"

namespace testing_support {

class HeadlessPlayer {
public:
    explicit HeadlessPlayer(pc98::MachineConfig cfg = {}, std::unique_ptr<pc98::Host> host = nullptr);
    ~HeadlessPlayer();
    HeadlessPlayer(const HeadlessPlayer&) = delete;
    HeadlessPlayer& operator=(const HeadlessPlayer&) = delete;

    pc98::Machine& machine() { return *machine_; }
    pc98::Machine* operator->() { return machine_.get(); }
    pc98::Host& host() { return *host_; }

private:
    std::unique_ptr<pc98::Host> host_;
    std::unique_ptr<pc98::Machine> machine_;
};

// Starts the player's machine state (machine_start), attaches the player to the machine's saved
// states, and returns a state of it as if it waited at the title menu: the machine's bytes, the
// resume record, the player's globals. A static library links only what is used: this also
// links the whole program, so that every part of the player's state is registered.
std::vector<uint8_t> start_with_title_state(pc98::Machine& m);
// Such a state of the machine as it is now (after start_with_title_state).
std::vector<uint8_t> title_state(pc98::Machine& m);

// A headless host that plays the input script (its text), saving screenshots in shots.
std::unique_ptr<host::HeadlessHost> headless_host(const std::string& script, const std::string& shots = "");

}  // namespace testing_support
