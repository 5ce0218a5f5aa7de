#include <gtest/gtest.h>

#include "support/machine_rig.h"

namespace {

constexpr uint16_t plane_blue = pc98::kPlaneSeg[0], plane_red = pc98::kPlaneSeg[1],
                   plane_green = pc98::kPlaneSeg[2], plane_intensity = pc98::kPlaneSeg[3];

class GrcgTest : public testing_support::MachineTest {
protected:
    void set_mode(uint8_t mode) { m->out(0x7C, mode); }
    // The same byte into all four tile registers.
    void set_tiles(uint8_t tile) {
        for (int i = 0; i < 4; ++i) m->out(0x7E, tile);
    }
};

struct GrcgCase {
    uint8_t mode;
    uint8_t tile;
    uint8_t before;   // all four planes hold this byte
    uint8_t written;
    uint8_t after[4];
    uint16_t seg = plane_blue;  // where the byte is written
};

TEST_F(GrcgTest, ModesApplyToEveryPlane) {
    const GrcgCase cases[] = {
        // tile write stores the tile bytes, whatever was written
        {0x80, 0x00, 0xFF, 0x12, {0x00, 0x00, 0x00, 0x00}},
        {0x80, 0xA5, 0x00, 0x00, {0xA5, 0xA5, 0xA5, 0xA5}},
        // read-modify-write sets the written bits to the tile colour and keeps the others
        {0xC0, 0xFF, 0x00, 0x81, {0x81, 0x81, 0x81, 0x81}},
        {0xC0, 0x00, 0xFF, 0xDD, {0x22, 0x22, 0x22, 0x22}},
        {0xC0, 0x0F, 0xF0, 0xFF, {0x0F, 0x0F, 0x0F, 0x0F}},
        // off: only the addressed plane (blue) changes
        {0x00, 0x00, 0x33, 0xCC, {0xCC, 0x33, 0x33, 0x33}},
        {0x00, 0x00, 0x33, 0xCC, {0x33, 0x33, 0x33, 0xCC}, plane_intensity},
        // with the charger on, the plane segment written to does not matter
        {0x80, 0x5A, 0x00, 0x00, {0x5A, 0x5A, 0x5A, 0x5A}, plane_intensity},
        {0xC0, 0xFF, 0x00, 0x0F, {0x0F, 0x0F, 0x0F, 0x0F}, plane_green},
        // bits 0-3 of the mode leave the blue, red, green, intensity plane out
        {0x81, 0xFF, 0x00, 0x00, {0x00, 0xFF, 0xFF, 0xFF}},
        {0xCA, 0x00, 0xFF, 0xF0, {0x0F, 0xFF, 0x0F, 0xFF}},
    };
    for (const auto& c : cases) {
        boot();
        for (int p = 0; p < 4; ++p) m->plane(0, p)[100] = c.before;
        set_mode(c.mode);
        set_tiles(c.tile);
        m->store8(c.seg, 100, c.written);
        set_mode(0x00);
        for (int p = 0; p < 4; ++p)
            EXPECT_EQ(m->plane(0, p)[100], c.after[p]) << "mode " << int(c.mode) << " plane " << p;
    }
}

TEST_F(GrcgTest, TileBytesGoToThePlanesInOrderAndTheModeWriteRestartsTheSequence) {
    boot();
    m->out(0x7C, 0x80);
    m->out(0x7E, 0x11);
    m->out(0x7E, 0x22);  // an unfinished sequence: the mode write starts it again
    m->out(0x7C, 0x80);
    for (uint8_t t : {0x01, 0x02, 0x04, 0x08}) m->out(0x7E, t);
    m->store8(plane_blue, 7, 0x00);
    // a fifth write starts over at the blue tile
    m->out(0x7E, 0x10);
    m->store8(plane_blue, 8, 0x00);
    m->out(0x7C, 0x00);
    const uint8_t want7[4] = {0x01, 0x02, 0x04, 0x08}, want8[4] = {0x10, 0x02, 0x04, 0x08};
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(m->plane(0, p)[7], want7[p]) << "plane " << p;
        EXPECT_EQ(m->plane(0, p)[8], want8[p]) << "plane " << p;
    }
}

// A word store is two byte stores, the low byte at the lower address, each through the charger.
TEST_F(GrcgTest, WordStores) {
    struct Case {
        uint8_t mode, tile, before;
        uint16_t word;
        uint8_t low[4], high[4];  // planes at offset 200 and 201 afterwards
    };
    const Case cases[] = {
        {0x00, 0x00, 0x00, 0x1234, {0x34, 0, 0, 0}, {0x12, 0, 0, 0}},
        {0x80, 0xC3, 0x00, 0x1234, {0xC3, 0xC3, 0xC3, 0xC3}, {0xC3, 0xC3, 0xC3, 0xC3}},
        {0xC0, 0xFF, 0x00, 0x80F0, {0xF0, 0xF0, 0xF0, 0xF0}, {0x80, 0x80, 0x80, 0x80}},
        {0xC0, 0x00, 0xFF, 0x0100, {0xFF, 0xFF, 0xFF, 0xFF}, {0xFE, 0xFE, 0xFE, 0xFE}},
    };
    for (const auto& c : cases) {
        boot();
        for (int p = 0; p < 4; ++p) m->plane(0, p)[200] = m->plane(0, p)[201] = c.before;
        set_mode(c.mode);
        set_tiles(c.tile);
        m->store16(plane_blue, 200, c.word);
        set_mode(0x00);
        for (int p = 0; p < 4; ++p) {
            EXPECT_EQ(m->plane(0, p)[200], c.low[p]) << "mode " << int(c.mode) << " plane " << p;
            EXPECT_EQ(m->plane(0, p)[201], c.high[p]) << "mode " << int(c.mode) << " plane " << p;
        }
        EXPECT_EQ(m->load16(plane_blue, 200), uint16_t(c.high[0] << 8 | c.low[0]));
    }
}

TEST_F(GrcgTest, StoresReachTheAccessPageOnly) {
    boot();
    m->out(0xA6, 1);  // access page 1
    set_mode(0x80);
    set_tiles(0xFF);
    m->store16(plane_blue, 0, 0);
    set_mode(0x00);
    m->store8(plane_red, 31999, 0x81);
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(m->plane(1, p)[0], 0xFF);
        EXPECT_EQ(m->plane(0, p)[0], 0x00);
    }
    EXPECT_EQ(m->plane(1, 1)[31999], 0x81);
    EXPECT_EQ(m->plane(0, 1)[31999], 0x00);
    EXPECT_EQ(m->load8(plane_red, 31999), 0x81);
    m->out(0xA6, 0);  // access page 0
    EXPECT_EQ(m->load8(plane_red, 31999), 0x00);
}

}  // namespace
