// A machine and no player: a headless host and the emulated PC-98, for the tests of the hardware
// blocks and the resident drivers. Nothing here touches the player's globals.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "host/headless_host.h"
#include "pc98/machine.h"
#include "support/game_folder.h"

namespace testing_support {

// A name for the running test's own folders: its suite and name, in characters any file system takes.
std::string test_folder_tag();

class MachineTest : public ::testing::Test {
protected:
    void SetUp() override { boot(); }
    void TearDown() override;
    // A fresh machine at power-on in place of the one before, with the test's game folder. The
    // host has no input script: the machine is switched off at its first idle point.
    void boot(pc98::MachineConfig cfg = {});
    // The test's own empty game folder, where the machine's DOS finds its files.
    const std::filesystem::path& folder() const { return game_.path(); }

    std::unique_ptr<host::HeadlessHost> host;
    std::unique_ptr<pc98::Machine> m;

private:
    GameFolder game_{"machine-" + test_folder_tag(), ::testing::TempDir()};
};

}  // namespace testing_support
