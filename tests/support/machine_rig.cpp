#include "support/machine_rig.h"

#include <unistd.h>

#include <string>

namespace testing_support {

void MachineTest::boot(pc98::MachineConfig cfg) {
    m.reset();
    host = std::make_unique<host::HeadlessHost>(nullptr, ::testing::TempDir());
    m = std::make_unique<pc98::Machine>(*host, cfg);
}

const std::filesystem::path& MachineTest::enter_folder() {
    if (folder_.empty()) {
        old_dir_ = std::filesystem::current_path();
        folder_ = std::filesystem::path(::testing::TempDir()) /
                  ("quen-machine-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        std::filesystem::current_path(folder_);
    }
    return folder_;
}

void MachineTest::TearDown() {
    m.reset();
    host.reset();
    if (!folder_.empty()) {
        std::filesystem::current_path(old_dir_);
        std::filesystem::remove_all(folder_);
        folder_.clear();
    }
}

}  // namespace testing_support
