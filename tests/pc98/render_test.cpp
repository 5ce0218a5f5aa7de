/*
 * Fills both display pages and the palette with seeded random values, renders a frame for each
 * page in turn, and compares every pixel's three bytes with the palette entry that Machine::pixel
 * selects.
 */
#include <gtest/gtest.h>

#include <random>

#include "support/machine_rig.h"

namespace {

class RenderTest : public testing_support::MachineTest {};

// The frame shows the display page through the displayed palette, each 4-bit level times 17.
TEST_F(RenderTest, EveryPixelIsItsColourThroughThePalette) {
    std::mt19937 rng(7);
    for (int shown : {0, 1}) {
        boot();
        // Both pages get different noise, so drawing from the wrong one shows up as wrong pixels.
        for (int pg = 0; pg < 2; ++pg)
            for (int p = 0; p < 4; ++p)
                for (int i = 0; i < pc98::kPlaneBytes; ++i) m->plane(pg, p)[i] = uint8_t(rng());
        pc98::Palette pal;
        for (auto& e : pal) e = {pc98::Level{uint8_t(rng() & 15)}, pc98::Level{uint8_t(rng() & 15)}, pc98::Level{uint8_t(rng() & 15)}};
        m->set_displayed_palette(pal);
        m->out(0xA4, uint8_t(shown));
        pc98::RgbFrame f;
        m->render(f);
        int wrong = 0;
        for (int y = 0; y < pc98::kHeight; ++y)
            for (int x = 0; x < pc98::kWidth; ++x) {
                const auto& e = pal[size_t(m->pixel(shown, x, y))];
                const uint8_t* px = &f.px[size_t(y * pc98::kWidth + x) * 3];
                if (px[0] != e.r.v * 17 || px[1] != e.g.v * 17 || px[2] != e.b.v * 17) {
                    // Reports the first five wrong pixels only, yet counts them all; a broken
                    // renderer would otherwise print one failure per pixel.
                    if (++wrong <= 5) ADD_FAILURE() << "page " << shown << " pixel " << x << "," << y;
                }
            }
        EXPECT_EQ(wrong, 0);
    }
}

}  // namespace
