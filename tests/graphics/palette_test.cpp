/*
 * Checks darkening, clearing and blanking against the places that hold colours: PaletteCopy, the
 * 48-byte palette area and the palette on display. The tests start mostly from show_levels, which
 * writes a PNG and shows it, so PaletteCopy and the area begin alike with known levels. The
 * functions under test then run, and area() snapshots are compared with values worked out from the
 * copy. A hook on the host's spend catches colours that appear only while a call runs.
 */
#include "graphics/palette.h"

#include <gtest/gtest.h>

#include "graphics/display.h"
#include "graphics/picture.h"
#include "graphics/picture_fixture.h"
#include "text/message_window.h"

namespace {

using namespace picture_fixture;

class PaletteTest : public PictureTest {
protected:
    // A full-screen picture whose colour i has the levels given, shown as picture 1.
    Picture show_levels(const std::array<std::array<uint8_t, 3>, 16>& levels) {
        Picture p = pattern_picture(640, 400, 16, 0);
        // A level from 0 to 15 times 17 covers 0 to 255 exactly: 10 becomes 170 and 15 becomes
        // 255.
        for (int i = 0; i < 16; ++i)
            p.palette[size_t(i)] = {uint8_t(levels[size_t(i)][0] * 17), uint8_t(levels[size_t(i)][1] * 17),
                                    uint8_t(levels[size_t(i)][2] * 17)};
        write_file("PIC001.MI3", png_of(p));
        show_picture(1);
        return p;
    }
    static std::array<std::array<uint8_t, 3>, 16> ramp() {
        std::array<std::array<uint8_t, 3>, 16> l{};
        // The channels run differently so that a mix-up shows, and blue stays at 4 or more, so no
        // colour of the ramp is black. Colour 10 is 10, 5, 9.
        for (int i = 0; i < 16; ++i) l[size_t(i)] = {uint8_t(i), uint8_t(15 - i), uint8_t(i / 2 + 4)};
        return l;
    }
    std::array<uint8_t, 48> area() {
        std::array<uint8_t, 48> a;
        std::memcpy(a.data(), palette_area(), 48);
        return a;
    }
    void expect_displayed_is_area() { EXPECT_EQ(m->displayed_palette(), m->graphics_driver().palette_area()); }
};

TEST_F(PaletteTest, DarkenSubtractsFromTheLastPictureAndSparesColour15) {
    struct Case {
        const char* what;
        bool picture;
        std::vector<uint8_t> calls;  // darken_palette amounts, in order
    };
    // Each call starts from PaletteCopy, so 3 then 5 takes a level of 10 to 5, not to 2.
    const Case cases[] = {
        {"n 0 restores", true, {7, 0}},
        {"3 then 5 is minus 5", true, {3, 5}},
        {"255 blackens", true, {255}},
        {"before any picture", false, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boot();
        std::array<uint8_t, 48> copy{};
        if (c.picture) {
            show_levels(ramp());
            std::memcpy(copy.data(), PaletteCopy, 48);
        } else {
            // An all-zero PaletteCopy blackens colours 0 to 14; whatever colour 15 holds stays.
            std::memset(palette_area(), 9, 45);
            // PaletteCopy holds 0 for colour 15 here, so these three bytes survive only if
            // darkening leaves bytes 45 to 47 unwritten.
            palette_area()[45] = 12, palette_area()[46] = 13, palette_area()[47] = 14;
            copy[45] = 12, copy[46] = 13, copy[47] = 14;
        }
        for (uint8_t n : c.calls) darken_palette(n);
        uint8_t n = c.calls.back();
        std::array<uint8_t, 48> want = copy;
        // Levels stop at 0 instead of wrapping: with n at 7, 10 gives 3 and 4 gives 0.
        for (int i = 0; i < 45; ++i) want[size_t(i)] = copy[size_t(i)] > n ? uint8_t(copy[size_t(i)] - n) : 0;
        EXPECT_EQ(area(), want);
        expect_displayed_is_area();
        // PaletteCopy itself is never changed.
        if (!c.picture) copy.fill(0);
        EXPECT_EQ(std::memcmp(PaletteCopy, copy.data(), 48), 0);
    }
}

TEST_F(PaletteTest, ClearScreenModes) {
    struct Case { uint8_t mode; bool clears; };
    for (Case c : {Case{0, false}, Case{1, true}, Case{2, true}, Case{3, false}, Case{255, false}}) {
        SCOPED_TRACE(int(c.mode));
        boot();
        show_levels(ramp());
        // Darkening makes the area differ from PaletteCopy, so colours brought back from the wrong
        // one would show.
        darken_palette(2);
        fill_page(0, 21);
        Bytes page1(m->plane(1, 3), m->plane(1, 3) + 32000);
        Bytes page0(m->plane(0, 3), m->plane(0, 3) + 32000);
        auto area_before = area();
        WindowShown = 1;
        bool black = false;
        host->on_spend = [&] { black = black || m->displayed_palette() == pc98::Palette{}; };
        clear_screen(c.mode);
        // The hook refers to black, which ends with this pass, so it must go first.
        host->on_spend = nullptr;
        if (c.clears) {
            for (int pl = 0; pl < 4; ++pl)
                EXPECT_EQ(Bytes(m->plane(0, pl), m->plane(0, pl) + 32000), Bytes(32000, 0));
        } else {
            EXPECT_EQ(Bytes(m->plane(0, 3), m->plane(0, 3) + 32000), page0);
        }
        EXPECT_EQ(WindowShown, c.clears ? 0 : 1);
        EXPECT_EQ(black, c.mode == 2);  // only mode 2 blacks the screen out meanwhile
        // Page 1 keeps the picture; the palette area (darkened) and PaletteCopy are as they were.
        EXPECT_EQ(Bytes(m->plane(1, 3), m->plane(1, 3) + 32000), page1);
        EXPECT_EQ(area(), area_before);
        expect_displayed_is_area();
        EXPECT_EQ(m->access_page(), 0);
    }
}

TEST_F(PaletteTest, DarknessLastsAcrossClearScreen2UntilTheNextPicture) {
    Picture p = show_levels(ramp());
    darken_palette(4);
    auto dark = area();
    // Mode 2 passes through black, so the colours it brings back must come from the darkened area.
    clear_screen(2);
    EXPECT_EQ(area(), dark);
    expect_displayed_is_area();
    show_picture(1);
    EXPECT_EQ(area(), levels_of(p));
    expect_displayed_is_area();
}

TEST_F(PaletteTest, BlankApplyAndLevelAreOneDriverCallEach) {
    show_levels(ramp());
    blank_palette();
    EXPECT_EQ(m->displayed_palette(), pc98::Palette{});
    apply_palette();
    expect_displayed_is_area();
    set_palette_level(0);
    EXPECT_EQ(m->displayed_palette(), pc98::Palette{});
    EXPECT_EQ(m->graphics_driver().level(), 0);
    set_palette_level(100);
    expect_displayed_is_area();
}

}  // namespace
