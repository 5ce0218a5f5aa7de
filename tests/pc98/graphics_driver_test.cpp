/*
 * Boots an emulated machine for each test and drives its graphics driver through files, a DOS
 * block and palette bytes in conventional memory. A picture goes from a file in the test's folder
 * into the block with load_picture, and draw then decodes it to page 0 and fills the palette area.
 * Palette bytes written by a test show only after apply. The last test calls the picture decoder
 * directly, with no machine, on thousands of damaged files.
 */
#include "pc98/graphics_driver.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/picture_files.h"
#include "support/machine_rig.h"

namespace {

using namespace picture_fixture;
using pc98::Level;

// A machine in a folder of its own, where the driver finds the files a test writes.
class GraphicsDriverTest : public testing_support::MachineTest {
protected:
    void SetUp() override { boot(); }
    // Hides the base class's boot and repeats the address setup, because both addresses belong to
    // the machine just booted. Tests that boot again inside a loop therefore get fresh ones.
    void boot() {
        MachineTest::boot();
        pc98::FarPtr wa = drv().work_area();
        PaletteArea = pc98::FarPtr{wa.seg, uint16_t(wa.off + pc98::GraphicsDriver::kPaletteOffset)};
        // DOS counts in paragraphs of 16 bytes: 4000 * 16 = 64,000. The result is dereferenced
        // unchecked, so the block must fit in the arena.
        PictureBuffer = *m->dos_alloc(4000);
    }
    pc98::GraphicsDriver& drv() { return m->graphics_driver(); }
    // 16 entries of three bytes, red, green, blue. The pointer goes into the current machine's
    // memory, so fetch it again after a boot.
    uint8_t* palette_area() { return m->conventional(PaletteArea, 48); }
    pc98::FarPtr PaletteArea;  // the driver's palette, in its work area
    uint16_t PictureBuffer = 0;  // a DOS block of 64,000 bytes
};

TEST_F(GraphicsDriverTest, PaletteAreaIsInConventionalMemory) {
    pc98::FarPtr wa = drv().work_area();
    EXPECT_EQ(PaletteArea.linear(), wa.linear() + 0x31);
    uint8_t* a = palette_area();
    a[3 * 5] = 9, a[3 * 5 + 1] = 4, a[3 * 5 + 2] = 15;
    drv().apply();
    EXPECT_EQ(m->displayed_palette()[5], (pc98::PaletteEntry{Level{9}, Level{4}, Level{15}}));
}

TEST_F(GraphicsDriverTest, BlankAndApplyActAtOnce) {
    uint8_t* a = palette_area();
    // Entry 15 lies at bytes 45 to 47, which hold 13, 14 and 15.
    for (int i = 0; i < 48; ++i) a[i] = uint8_t(i % 16);
    drv().apply();
    pc98::Palette shown = m->displayed_palette();
    EXPECT_EQ(shown[15], (pc98::PaletteEntry{Level{13}, Level{14}, Level{15}}));
    drv().blank();
    EXPECT_EQ(m->displayed_palette(), pc98::Palette{});
    // Changes to the palette area while blanked stay hidden until the next apply.
    a[0] = 15;
    // 100 is the unscaled level, yet setting it must not end the blanking.
    drv().set_level(0x05, 100);
    EXPECT_EQ(m->displayed_palette(), pc98::Palette{});
    drv().apply();
    EXPECT_EQ(m->displayed_palette()[0].r, Level{15});
}

TEST_F(GraphicsDriverTest, LevelScalesTowardBlackAndWhite) {
    struct Case { uint8_t dh, dl; uint8_t from, shown; };
    // With DH 05h, DL up to 100 scales toward 0: 15 * 50 / 100 = 7.5, shown as 8. Above 100 it
    // moves toward 15: 5 + (15 - 5) * 50 / 100 = 10. From 200 on the result is full white. With DH
    // 04h the level stays as it was.
    const Case cases[] = {
        {0x05, 100, 9, 9},  {0x05, 0, 15, 0},   {0x05, 50, 10, 5},  {0x05, 50, 15, 8},
        {0x05, 200, 0, 15}, {0x05, 150, 5, 10}, {0x05, 255, 3, 15}, {0x04, 0, 9, 9},
    };
    for (const Case& c : cases) {
        boot();
        palette_area()[0] = c.from;
        drv().apply();
        drv().set_level(c.dh, c.dl);
        EXPECT_EQ(m->displayed_palette()[0].r.v, c.shown) << "DH " << int(c.dh) << " DL " << int(c.dl);
    }
}

TEST_F(GraphicsDriverTest, LoadFileRefusesLargerThanDestinationAndFindsAnyCase) {
    write_file(folder() / "story01.adv", Bytes(100, 0x5A));
    Bytes dest(100, 0);
    EXPECT_TRUE(drv().load_file("STORY01.ADV", dest));
    EXPECT_EQ(dest, Bytes(100, 0x5A));
    Bytes small(99, 7);
    EXPECT_FALSE(drv().load_file("STORY01.ADV", small));
    EXPECT_EQ(small, Bytes(99, 7));  // untouched
    EXPECT_FALSE(drv().load_file("STORY02.ADV", dest));
}

TEST_F(GraphicsDriverTest, PictureLoadTakesAtMost64000Bytes) {
    write_file(folder() / "A.BIN", Bytes(64000, 1));
    write_file(folder() / "B.BIN", Bytes(64001, 2));
    EXPECT_TRUE(drv().load_picture("A.BIN", PictureBuffer));
    // Asks for one paragraph more than the block holds, so that a write past its end can be seen.
    uint8_t* buf = m->conventional(pc98::FarPtr{PictureBuffer, 0}, 64016);
    buf[64000] = 0xEE;  // the byte after the block's picture area
    EXPECT_FALSE(drv().load_picture("B.BIN", PictureBuffer));
    EXPECT_EQ(buf[64000], 0xEE);
    EXPECT_FALSE(drv().load_picture("NONE.BIN", PictureBuffer));
    // No DOS block there: nothing is written.
    EXPECT_FALSE(drv().load_picture("A.BIN", 0x0800));
    // A draw without a successful load fails.
    EXPECT_FALSE(drv().draw(PictureBuffer));
}

TEST_F(GraphicsDriverTest, DrawFillsPage0AndPaletteArea) {
    Picture p = pattern_picture(640, 400, 16, 3);
    write_file(folder() / "PIC001.MI3", png_of(p));
    ASSERT_TRUE(drv().load_picture("PIC001.MI3", PictureBuffer));
    ASSERT_TRUE(drv().draw(PictureBuffer));
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x) ASSERT_EQ(m->pixel(0, x, y), p.at(x, y)) << x << "," << y;
    auto want = levels_of(p);
    EXPECT_EQ(std::memcmp(palette_area(), want.data(), 48), 0);
    EXPECT_EQ(m->access_page(), 0);
}

TEST_F(GraphicsDriverTest, DrawsEveryBitDepthAtItsOffset) {
    struct Case { int depth, colours; };
    // Depth 8 still uses 16 colours, as the palette has no more entries.
    for (Case c : {Case{1, 2}, Case{2, 4}, Case{4, 16}, Case{8, 16}}) {
        boot();
        // A width of 37 leaves the last byte of a row partly filled at depths 1, 2 and 4, and x =
        // 301 is no multiple of 8, so pixels straddle the planes' bytes.
        Picture p = pattern_picture(37, 11, c.colours, 1);
        p.depth = c.depth;
        p.x = 301, p.y = 17;
        write_file(folder() / "PIC002.MI3", png_of(p));
        ASSERT_TRUE(drv().load_picture("PIC002.MI3", PictureBuffer));
        ASSERT_TRUE(drv().draw(PictureBuffer)) << "depth " << c.depth;
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) ASSERT_EQ(m->pixel(0, 301 + x, 17 + y), p.at(x, y));
    }
}

TEST_F(GraphicsDriverTest, PaletteComponentsRoundToLevels) {
    Picture p = pattern_picture(8, 1, 3, 0);
    p.palette = {{0, 8, 9}, {247, 248, 255}, {100, 110, 120}};
    write_file(folder() / "PIC003.MI3", png_of(p));
    ASSERT_TRUE(drv().load_picture("PIC003.MI3", PictureBuffer));
    ASSERT_TRUE(drv().draw(PictureBuffer));
    // Each component is scaled by 15 / 255 and rounded: 8 gives 0.47, so 0; 9 gives 0.53, so 1;
    // 247 gives 14.53, so 15.
    const uint8_t want[9] = {0, 0, 1, 15, 15, 15, 6, 6, 7};
    EXPECT_EQ(std::memcmp(palette_area(), want, 9), 0);
    // Entries the picture lacks are black.
    EXPECT_EQ(palette_area()[45], 0);
}

}  // namespace

namespace {

using namespace picture_fixture;

// Damaged files with valid CRCs reach deep into the decoder; none may crash it or get a picture
// past the checks.
TEST(Mi3Decoder, SurvivesDamagedChunks) {
    Picture base = pattern_picture(40, 12, 16, 2);
    // 600 + 40 = 640 and 388 + 12 = 400: the picture just touches the screen's far corner, so
    // damage that raises its size or offset by one must be refused.
    base.x = 600, base.y = 388;
    uint32_t s = 99;
    // A fixed seed and wrapping 32-bit arithmetic repeat the same damage on every run. The shift
    // drops the low bits, which repeat after short periods in such a generator.
    auto rnd = [&] { return s = s * 1103515245u + 12345u, s >> 8; };
    int accepted = 0;
    for (int i = 0; i < 3000; ++i) {
        auto chunks = chunks_of(base);
        for (int k = 0, n = 1 + int(rnd() % 3); k < n; ++k) {
            Chunk& c = chunks[rnd() % chunks.size()];
            // An empty chunk has to take this branch, since the other one would divide by its size
            // of zero.
            if (c.data.empty() || rnd() % 4 == 0) c.data.resize(rnd() % 64);
            else c.data[rnd() % c.data.size()] = uint8_t(rnd());
        }
        Bytes file = png_of(chunks);
        // About a third of the files are also cut, anywhere from nothing left to the full length.
        if (rnd() % 3 == 0) file.resize(rnd() % (file.size() + 1));
        pc98::DecodedPicture pic;
        if (!pc98::decode_mi3(file, pic)) continue;
        ++accepted;
        ASSERT_LE(pic.x + pic.width, 640);
        ASSERT_LE(pic.y + pic.height, 400);
        ASSERT_LE(pic.colours, 16);
        ASSERT_EQ(pic.indices.size(), size_t(pic.width) * size_t(pic.height));
        // An index at or above the colour count would point past the picture's own palette.
        for (uint8_t c : pic.indices) ASSERT_LT(c, pic.colours);
    }
    EXPECT_GT(accepted, 0);  // some damage (in the colours, say) still leaves a valid picture
}

}  // namespace
