// A machine and no player: a headless host and the emulated PC-98, for the tests of the hardware
// blocks and the resident drivers. Nothing here touches the player's globals.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "host/headless_host.h"
#include "pc98/machine.h"

namespace testing_support {

class MachineTest : public ::testing::Test {
protected:
    void SetUp() override { boot(); }
    void TearDown() override;
    // A fresh machine at power-on in place of the one before. The host has no input script: the
    // machine is switched off at its first idle point.
    void boot(pc98::MachineConfig cfg = {});
    // A fresh empty folder, the current directory (where the machine's DOS finds its files) until
    // the test ends.
    const std::filesystem::path& enter_folder();

    std::unique_ptr<host::HeadlessHost> host;
    std::unique_ptr<pc98::Machine> m;

private:
    std::filesystem::path folder_, old_dir_;
};

}  // namespace testing_support
