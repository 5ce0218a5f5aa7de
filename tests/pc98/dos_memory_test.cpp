// DOS memory blocks: first fit from the arena's start, freed space reused, the arena's end kept.
#include <gtest/gtest.h>

#include <cstring>

#include "support/machine_rig.h"

namespace {

class DosMemoryTest : public testing_support::MachineTest {};

TEST_F(DosMemoryTest, BlocksAreFirstFitAndFreedSpaceIsReused) {
    const uint16_t base = pc98::kDosArenaSeg;
    auto a = m->dos_alloc(0x100), b = m->dos_alloc(0x200), c = m->dos_alloc(0x100);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(*a, base);
    EXPECT_EQ(*b, base + 0x100);
    EXPECT_EQ(*c, base + 0x300);
    EXPECT_EQ(m->dos_block_bytes(*b), 0x2000u);
    EXPECT_EQ(m->dos_block_bytes(uint16_t(*b + 1)), 0u);  // not the start of a block

    EXPECT_TRUE(m->dos_free(*b));
    EXPECT_FALSE(m->dos_free(*b));  // freed already
    EXPECT_EQ(m->dos_block_bytes(*b), 0u);
    EXPECT_EQ(m->dos_alloc(0x201), uint16_t(base + 0x400));  // too big for the gap: after c
    EXPECT_EQ(m->dos_alloc(0x180), uint16_t(base + 0x100));  // into the gap
    EXPECT_EQ(m->dos_alloc(0x80), uint16_t(base + 0x280));   // the rest of the gap exactly
    EXPECT_FALSE(m->dos_alloc(0));
}

TEST_F(DosMemoryTest, TheArenaEndsWhereTheConfigurationSays) {
    struct Case { uint16_t free_paragraphs; uint16_t fits, refused; };
    const Case cases[] = {
        {0x9000, 0x9000, 0x9001},  // all of conventional memory above the arena's start
        {3999, 3999, 4000},
        {0xFFFF, 0x9000, 0x9001},  // never past 640 KiB
    };
    for (const Case& c : cases) {
        pc98::MachineConfig cfg;
        cfg.dos_free_paragraphs = c.free_paragraphs;
        boot(cfg);
        EXPECT_FALSE(m->dos_alloc(c.refused)) << c.free_paragraphs;
        EXPECT_EQ(m->dos_alloc(c.fits), pc98::kDosArenaSeg) << c.free_paragraphs;
        EXPECT_FALSE(m->dos_alloc(1)) << c.free_paragraphs;
    }
}

TEST_F(DosMemoryTest, ConventionalMemoryIsWhatTheProcessorStores) {
    m->store16(0x1234, 0x0010, 0xBEEF);
    const uint8_t* p = m->conventional(pc98::FarPtr{0x1234, 0x0010}, 2);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 0xEF);
    EXPECT_EQ(p[1], 0xBE);
    EXPECT_EQ(m->load16(0x1235, 0x0000), 0xBEEF);  // the same linear address
    // The last bytes below A0000h are there; one more is not conventional memory.
    EXPECT_NE(m->conventional(pc98::FarPtr{0x9FFF, 0x000E}, 2), nullptr);
    EXPECT_EQ(m->conventional(pc98::FarPtr{0x9FFF, 0x000E}, 3), nullptr);
    EXPECT_EQ(m->conventional(pc98::FarPtr{0xA000, 0x0000}, 1), nullptr);
}

}  // namespace
