/*
 * Gives a hardware test a machine of its own and a folder name taken from the running test.
 */
#include "support/machine_rig.h"

#include <cctype>

namespace testing_support {

std::string test_folder_tag() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // A suite "Box/0" with test "Fill" gives "Box_0-Fill".
    std::string tag = info ? std::string(info->test_suite_name()) + "-" + info->name() : "test";
    for (char& c : tag)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '_';
    return tag;
}

void MachineTest::boot(pc98::MachineConfig cfg) {
    // The old machine was built on the old host, so it goes first.
    m.reset();
    host = std::make_unique<host::HeadlessHost>(nullptr, ::testing::TempDir());
    m = std::make_unique<pc98::Machine>(*host, game_.config(cfg));
}

void MachineTest::TearDown() {
    m.reset();
    host.reset();
}

}  // namespace testing_support
