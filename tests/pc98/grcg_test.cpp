#include <gtest/gtest.h>

#include "graphics/display.h"
#include "hw.h"
#include "support/player_fixture.h"

namespace {

using testing_support::PlayerTest;

class GrcgTest : public PlayerTest {};

struct GrcgCase {
    uint8_t mode;
    uint8_t tile;
    uint8_t before;   // all four planes hold this byte
    uint8_t written;
    uint8_t after[4];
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
    };
    for (const auto& c : cases) {
        boot();
        for (int p = 0; p < 4; ++p) m->plane(0, p)[100] = c.before;
        grcg_set_mode(c.mode);
        grcg_set_tiles(c.tile);
        poke(plane_blue, 100, c.written);
        grcg_set_mode(grcg_off);
        for (int p = 0; p < 4; ++p)
            EXPECT_EQ(m->plane(0, p)[100], c.after[p]) << "mode " << int(c.mode) << " plane " << p;
    }
}

}  // namespace
