// The hosts' rollback over a program of the test's own: a wait is a number the program stands at
// and its state is that number with a block of VRAM that changes from wait to wait.
#include <gtest/gtest.h>

#include <optional>

#include "comforts/state_slots.h"
#include "support/machine_rig.h"

namespace {

struct Resumed {};

class CountingProgram final : public pc98::Program {
public:
    uint64_t wait = 0;
    bool waiting = true;
    std::optional<uint64_t> loaded;
    std::string not_savable() const override { return waiting ? "" : "busy"; }
    std::string label() const override { return "wait " + std::to_string(wait); }
    uint64_t position() const override { return wait; }
    void save(pc98::StateWriter& w) const override { w.put(wait); }
    void load(pc98::StateReader& r) override { loaded = r.get<uint64_t>(); }
    [[noreturn]] void resume() override { throw Resumed{}; }
};

class RollbackTest : public testing_support::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        m->set_program(&program);
    }
    // The program comes to wait n: a screen of its own, then the host's idle point.
    void reach(uint64_t n) {
        program.wait = n;
        for (int i = 0; i < 4000; ++i) m->plane(0, i % 4)[size_t(i * 7 % 32000)] = uint8_t(n * 31 + i);
        rollback.at_idle(*m);
    }
    // Goes back or forward; the wait the loaded state holds (then the program stands there).
    std::optional<uint64_t> go(bool back) {
        program.loaded.reset();
        try {
            if (back ? rollback.back(*m) : rollback.forward(*m)) ADD_FAILURE() << "a load returned";
        } catch (const Resumed&) {
            program.wait = *program.loaded;
            return program.loaded;
        }
        return std::nullopt;
    }
    CountingProgram program;
    host::Rollback rollback;
};

TEST_F(RollbackTest, KeepsTheLastWaitsWithinItsBoundsAndWalksThem) {
    for (uint64_t n = 1; n <= 50; ++n) reach(n);
    EXPECT_EQ(rollback.size(), host::Rollback::kKeep);
    EXPECT_GE(host::Rollback::kKeep, 20u);
    EXPECT_LE(rollback.bytes(), host::Rollback::kMaxBytes);
    // Compressed: far below the raw states.
    EXPECT_LT(rollback.bytes(), rollback.size() * 200000);
    for (uint64_t n = 49; n >= 50 - host::Rollback::kKeep + 1; --n) EXPECT_EQ(go(true), n);
    EXPECT_EQ(go(true), std::nullopt) << "back past the oldest state kept";
    EXPECT_EQ(go(false), 20u);
    EXPECT_EQ(go(false), 21u);
}

TEST_F(RollbackTest, TheFutureStaysForTheSamePagesAndGoesForANewOne) {
    for (uint64_t n = 1; n <= 5; ++n) reach(n);
    EXPECT_EQ(go(true), 4u);
    EXPECT_EQ(go(true), 3u);
    reach(4);  // the page after, as before
    EXPECT_EQ(rollback.size(), 5u);
    EXPECT_EQ(go(false), 5u);
    EXPECT_EQ(go(false), std::nullopt);
    EXPECT_EQ(go(true), 4u);
    reach(40);  // something new
    EXPECT_EQ(rollback.size(), 5u);
    EXPECT_EQ(go(false), std::nullopt);
    EXPECT_EQ(go(true), 4u);
}

TEST_F(RollbackTest, NothingHappensWhereTheProgramCannotBeSaved) {
    reach(1);
    reach(2);
    program.waiting = false;
    reach(3);
    EXPECT_EQ(rollback.size(), 2u);
    EXPECT_EQ(go(true), std::nullopt);
    program.waiting = true;
    program.wait = 2;
    EXPECT_EQ(go(true), 1u);
}

// After a reload started the program again from a kept state, the states after it are gone and
// back stops at the first wait reached since: those before hold the game as it was.
TEST_F(RollbackTest, BackStopsAtTheFirstWaitAfterARestart) {
    for (uint64_t n = 1; n <= 6; ++n) reach(n);
    const uint64_t serial = rollback.serial_at(3);
    rollback.restarted_from(3);
    EXPECT_EQ(rollback.size(), 4u);
    EXPECT_EQ(rollback.serial_at(3), serial);
    EXPECT_EQ(rollback.position_at(3), 4u);
    EXPECT_FALSE(rollback.state_at(3).empty());
    program.wait = 4;
    EXPECT_EQ(go(true), std::nullopt);
    reach(50);
    EXPECT_EQ(go(true), std::nullopt) << "back into the game as it was";
    reach(51);
    EXPECT_EQ(go(true), 50u);
    EXPECT_EQ(go(false), 51u);
    EXPECT_NE(rollback.serial_at(4), rollback.serial_at(5));
}

}  // namespace
