// The keyboard interface and the interrupt controller: codes reach vector 09h one at a time, only
// with interrupts enabled and after the previous end of interrupt.
#include <gtest/gtest.h>

#include <vector>

#include "support/machine_rig.h"

namespace {

struct Seen { int data, status; };
pc98::Machine* hooked = nullptr;
std::vector<Seen> seen;
bool send_eoi = true;

void hook() {
    seen.push_back({hooked->in(0x41), hooked->in(0x43)});
    if (send_eoi) hooked->out(0x00, 0x20);
}

class KeyboardIfTest : public testing_support::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        hooked = m.get();
        seen.clear();
        send_eoi = true;
        m->dos_set_vector(0x09, pc98::Vector{&hook});
    }
    void TearDown() override {
        hooked = nullptr;
        MachineTest::TearDown();
    }
};

TEST_F(KeyboardIfTest, EachCodeIsOneInterruptWithItsStatus) {
    m->post_key(0x1C);
    m->post_receive_error();
    m->post_key(0x9C);
    m->sync();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].data, 0x1C);
    EXPECT_EQ(seen[0].status, 0x07);  // TxRDY, RxRDY, TxEMPTY
    EXPECT_EQ(seen[1].data, 0xFF);
    EXPECT_EQ(seen[1].status, 0x3F);  // and the three error bits
    EXPECT_EQ(seen[2].data, 0x9C);
    EXPECT_EQ(seen[2].status, 0x07);  // the error went with its own interrupt
    EXPECT_TRUE(m->interrupts_enabled());
    EXPECT_EQ(m->in(0x43), 0x05);     // outside an interrupt nothing is being received
}

TEST_F(KeyboardIfTest, NoInterruptWhileDisabledOrBeforeTheEndOfInterrupt) {
    m->cli();
    m->post_key(0x34);
    m->sync();
    EXPECT_TRUE(seen.empty());
    m->sti();
    ASSERT_EQ(seen.size(), 1u);

    send_eoi = false;
    m->post_key(0x35);
    m->post_key(0x36);
    m->sync();
    ASSERT_EQ(seen.size(), 2u);  // the second waits for the end of interrupt
    m->sync();
    EXPECT_EQ(seen.size(), 2u);
    send_eoi = true;
    m->out(0x00, 0x20);
    m->sync();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].data, 0x36);
}

TEST_F(KeyboardIfTest, CapsLockFollowsItsCodesAndAnswersKeyGroup0E) {
    EXPECT_FALSE(m->caps_locked());
    EXPECT_EQ(m->bios_key_group(0x0E), 0x00);
    m->post_key(0x71);
    EXPECT_TRUE(m->caps_locked());
    EXPECT_EQ(m->bios_key_group(0x0E), 0x02);
    EXPECT_EQ(m->bios_key_group(0x00), 0x00);
    m->post_key(0xF1);
    EXPECT_FALSE(m->caps_locked());
    pc98::MachineConfig cfg;
    cfg.caps_locked = true;
    boot(cfg);
    EXPECT_EQ(m->bios_key_group(0x0E), 0x02);
}

}  // namespace
