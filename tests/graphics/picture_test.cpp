/*
 * Exercises show_picture from file to screen: a test builds a picture in memory, writes it as a
 * numbered PNG in the game folder, shows it by number and compares pixels, colours and WindowShown
 * with the source. Hooks on the host's spend record states that are gone by the time the call
 * returns, such as a black screen or a page switch. A table of faulty files then goes first to the
 * graphics driver, which must refuse each without drawing, and next to show_picture, which must
 * end in FatalExit with the picture number as its code.
 */
#include "graphics/picture.h"

#include <gtest/gtest.h>

#include "graphics/display.h"
#include "graphics/palette.h"
#include "graphics/picture_fixture.h"
#include "input/mouse.h"
#include "pc98/mouse_driver.h"
#include "shell/fatal.h"
#include "text/message_window.h"

namespace {

using namespace picture_fixture;

class ShowPictureTest : public PictureTest {
protected:
    // Shows picture n and returns whether the screen went black (all colours 0) on the way.
    bool show_watching_for_black(uint8_t n) {
        bool black = false;
        // The black is over before show_picture returns, so the palette is sampled during the call
        // and one black sample keeps the flag set.
        host->on_spend = [&] { black = black || m->displayed_palette() == pc98::Palette{}; };
        show_picture(n);
        host->on_spend = nullptr;
        return black;
    }
    // Page 1 is checked only by its equality with page 0, so this suits a partial picture only
    // when both pages already matched around it.
    void expect_shown(const Picture& p) {
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) ASSERT_EQ(m->pixel(0, p.x + x, p.y + y), p.at(x, y));
        EXPECT_TRUE(pages_equal());
        expect_colours_of(p);
    }
    void expect_colours_of(const Picture& p) {
        auto want = levels_of(p);
        EXPECT_EQ(std::memcmp(PaletteCopy, want.data(), 48), 0);
        EXPECT_EQ(std::memcmp(palette_area(), want.data(), 48), 0);
        EXPECT_EQ(m->displayed_palette(), m->graphics_driver().palette_area());
        EXPECT_EQ(WindowShown, 0);
    }
};

TEST_F(ShowPictureTest, DrawsCopiesToBackPageAndBringsColoursUp) {
    mouse_reset();
    mouse_show();
    WindowShown = 1;
    Picture p = pattern_picture(640, 400, 16, 5);
    write_file("PIC000.MI3", png_of(p));
    // Page 1 starts with other contents, so equal pages afterwards prove that the picture was
    // copied there.
    fill_page(1, 9);
    show_picture(0);
    expect_shown(p);
    EXPECT_EQ(m->access_page(), 0);
    EXPECT_EQ(m->display_page(), 0);
    EXPECT_EQ(m->mouse().show_counter(), 0);  // hidden and shown again in pairs
}

TEST_F(ShowPictureTest, NameIsThreeDigitsAndFoundWhateverItsCase) {
    Picture p = pattern_picture(16, 8, 4, 1);
    write_file("pic007.mi3", png_of(p));
    write_file("PIC255.MI3", png_of(p));
    show_picture(7);
    expect_shown(p);
    show_picture(255);
    expect_shown(p);
}

// A picture smaller than the screen is drawn over both pages, each keeping what it held around
// it: page 0 whatever was on the screen, page 1 the last picture. What page 0 held around it
// (text, a window, a menu) never reaches page 1.
TEST_F(ShowPictureTest, PartialPictureLeavesTheRestOfEachPage) {
    struct Case { const char* what; int x, y, w, h; };
    // The cases reach the limits of the screen: pixel 639, 399 is the lowest bit of byte 399 * 80
    // + 79 = 31999, the last one shown in a plane.
    for (Case c : {Case{"off the byte grid at both edges", 93, 201, 203, 117},
                   Case{"a single pixel", 639, 399, 1, 1},
                   Case{"the whole width, not the whole height", 0, 8, 640, 392},
                   Case{"the whole height, one pixel short of the width", 1, 0, 639, 400}}) {
        SCOPED_TRACE(c.what);
        boot();
        fill_page(0, 77);
        // The seeds differ, so copying one page's surroundings to the other would be noticed.
        fill_page(1, 31);
        Bytes before[2][4];
        for (int pg = 0; pg < 2; ++pg)
            for (int pl = 0; pl < 4; ++pl) before[pg][pl].assign(m->plane(pg, pl), m->plane(pg, pl) + 32000);
        Picture p = pattern_picture(c.w, c.h, 9, 2);
        p.x = c.x, p.y = c.y;
        p.offs = true;
        write_file("PIC010.MI3", png_of(p));
        show_picture(10);
        for (int pg = 0; pg < 2; ++pg)
            for (int y = 0; y < 400; ++y)
                for (int x = 0; x < 640; ++x) {
                    int want;
                    if (x >= p.x && x < p.x + p.width && y >= p.y && y < p.y + p.height) {
                        want = p.at(x - p.x, y - p.y);
                    } else {
                        // A line takes 80 bytes and the highest bit is the leftmost pixel: x 93, y
                        // 200 is byte 16011, bit 2. Plane pl supplies bit pl of the colour, so
                        // planes 0 and 2 alone give 5.
                        int off = y * 80 + x / 8, bit = 7 - (x & 7);
                        want = 0;
                        for (int pl = 0; pl < 4; ++pl) want |= (before[pg][pl][size_t(off)] >> bit & 1) << pl;
                    }
                    ASSERT_EQ(m->pixel(pg, x, y), want) << "page " << pg << " at " << x << "," << y;
                }
        expect_colours_of(p);
        EXPECT_EQ(m->access_page(), 0);
        EXPECT_EQ(m->display_page(), 0);
    }
}

// A full-screen picture reaches page 1 through the band copy, exactly as before: every byte of
// both pages and every processor store the same as a copy of page 0 would make.
TEST_F(ShowPictureTest, FullScreenPictureIsCopiedToPage1ThroughTheBandBuffer) {
    Picture p = pattern_picture(640, 400, 16, 6);
    p.offs = true;  // an oFFs chunk at 0, 0 is a full-screen picture too
    write_file("PIC011.MI3", png_of(p));
    fill_page(1, 5);
    int64_t page1_switches = 0;
    int last_access = m->access_page();
    host->on_spend = [&] {
        // Only a change to page 1 counts, however many samples find it there, so reaching 5 needs
        // the access page to leave page 1 between bands.
        if (m->access_page() != last_access && m->access_page() == 1) ++page1_switches;
        last_access = m->access_page();
    };
    show_picture(11);
    host->on_spend = nullptr;
    expect_shown(p);
    EXPECT_EQ(page1_switches, 5);  // one for each band
}

TEST_F(ShowPictureTest, SamePictureTwiceGoesThroughBlackAgain) {
    Picture p = pattern_picture(640, 400, 16, 4);
    write_file("PIC004.MI3", png_of(p));
    EXPECT_TRUE(show_watching_for_black(4));
    // The colours are up again here, so black seen in the second call cannot be left over from the
    // first.
    EXPECT_NE(m->displayed_palette(), pc98::Palette{});
    WindowShown = 1;
    EXPECT_TRUE(show_watching_for_black(4));
    expect_shown(p);
}

TEST_F(ShowPictureTest, PaletteCopyIsTakenAfterTheDraw) {
    Picture a = pattern_picture(640, 400, 16, 1), b = pattern_picture(640, 400, 16, 8);
    write_file("PIC001.MI3", png_of(a));
    write_file("PIC002.MI3", png_of(b));
    show_picture(1);
    // This leaves darkened colours of picture 1 in the palette area; a PaletteCopy taken before
    // picture 2 is drawn would pick them up.
    darken_palette(6);
    show_picture(2);
    expect_shown(b);  // full colours of the new picture, in PaletteCopy as well
}

// Every file the driver refuses, small and made in code.
struct BrokenFile {
    const char* what;
    std::function<Bytes()> make;
};

// At 32 by 16 this fits up to x 608 and y 384, so the offsets 609 and 385 below are each one pixel
// too far.
Picture small_ok() { return pattern_picture(32, 16, 16, 0); }

Bytes corrupt_chunk_crc(const char* type) {
    auto c = chunks_of(small_ok());
    for (auto& ch : c)
        if (ch.type == type) ch.bad_crc = true;
    return png_of(c);
}

// The 23 entries become pictures 20 to 42, in this order. An IEND chunk is 12 bytes, so cutting 12
// removes just that, while cutting 30 also takes 18 bytes before it.
std::vector<BrokenFile> broken_files() {
    return {
        {"empty file", [] { return Bytes{}; }},
        {"not a PNG", [] { return Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}; }},
        {"PNG signature only", [] { return Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}; }},
        {"truecolour", [] { Picture p = small_ok(); p.colour_type = 2; p.depth = 8; return png_of(p); }},
        {"greyscale", [] { Picture p = small_ok(); p.colour_type = 0; return png_of(p); }},
        {"17 colours", [] { Picture p = pattern_picture(32, 16, 17, 0); p.depth = 8; return png_of(p); }},
        {"index above 15", [] { Picture p = small_ok(); p.depth = 8; p.at(3, 3) = 16; return png_of(p); }},
        {"index past a short palette", [] { Picture p = pattern_picture(32, 16, 4, 0); p.at(1, 1) = 9; return png_of(p); }},
        {"wider than the screen", [] { Picture p = pattern_picture(641, 2, 2, 0); return png_of(p); }},
        {"full screen moved right", [] { Picture p = pattern_picture(640, 400, 2, 0); p.x = 1; return png_of(p); }},
        {"past the right edge", [] { Picture p = small_ok(); p.x = 609; return png_of(p); }},
        {"past the bottom edge", [] { Picture p = small_ok(); p.y = 385; return png_of(p); }},
        {"negative offset", [] { Picture p = small_ok(); p.x = -8; return png_of(p); }},
        {"offset in micrometres", [] {
             auto c = chunks_of(small_ok());
             Bytes o;
             put32(o, 8);
             put32(o, 8);
             // Unit 1 means micrometres and 0 pixels. An offset of 8, 8 would fit the screen, so
             // the unit alone is at fault.
             o.push_back(1);
             c.insert(c.begin() + 2, Chunk{"oFFs", o});
             return png_of(c);
         }},
        {"cut in the image data", [] { Bytes b = png_of(small_ok()); b.resize(b.size() - 30); return b; }},
        {"cut before IEND", [] { Bytes b = png_of(small_ok()); b.resize(b.size() - 12); return b; }},
        {"CRC error in IHDR", [] { return corrupt_chunk_crc("IHDR"); }},
        {"CRC error in PLTE", [] { return corrupt_chunk_crc("PLTE"); }},
        {"CRC error in IDAT", [] { return corrupt_chunk_crc("IDAT"); }},
        {"CRC error in an ancillary chunk", [] {
             auto c = chunks_of(small_ok());
             // A PNG reader may skip an ancillary chunk, but a wrong CRC in one must still be
             // refused.
             c.insert(c.begin() + 2, Chunk{"tEXt", Bytes{'a', 0, 'b'}, true});
             return png_of(c);
         }},
        {"damaged compressed data", [] {
             auto c = chunks_of(small_ok());
             // The CRC is worked out when png_of writes the chunk, so it matches the damaged data
             // and the fault is left for decompression to find.
             for (auto& ch : c)
                 if (ch.type == "IDAT") ch.data[ch.data.size() / 2] ^= 0x55;
             return png_of(c);
         }},
        {"no image data", [] {
             auto c = chunks_of(small_ok());
             c.erase(c.begin() + 2);
             return png_of(c);
         }},
        {"larger than 64,000 bytes", [] {
             // PictureBuffer has 4000 paragraphs of 16 bytes, which is 64,000; this chunk's data
             // alone fills that, and the rest of the file goes over.
             auto c = chunks_of(small_ok());
             c.insert(c.begin() + 2, Chunk{"zzZz", Bytes(64000, 0)});
             return png_of(c);
         }},
    };
}

TEST_F(ShowPictureTest, EveryRefusedFileIsCgFileDrawError) {
    // The files below are this one with one fault each.
    write_file("PIC019.MI3", png_of(small_ok()));
    // Showing the sound file first proves that the later refusals come from the faults and not
    // from the base picture.
    show_picture(19);
    expect_shown(small_ok());
    int n = 20;
    for (const BrokenFile& f : broken_files()) {
        SCOPED_TRACE(f.what);
        boot();
        char name[16];
        std::snprintf(name, sizeof name, "PIC%03d.MI3", n);
        write_file(name, f.make());
        // The driver refuses it without touching page 0 or the palette area.
        fill_page(0, 3);
        palette_area()[7] = 11;
        // 32768 bytes take in the 768 that follow the 32000 shown on screen.
        Bytes plane0(m->plane(0, 0), m->plane(0, 0) + 32768);
        // Either step may refuse the file; draw runs only if loading succeeded.
        bool loaded = m->graphics_driver().load_picture(name, PictureBuffer);
        EXPECT_FALSE(loaded && m->graphics_driver().draw(PictureBuffer));
        EXPECT_EQ(Bytes(m->plane(0, 0), m->plane(0, 0) + 32768), plane0);
        EXPECT_EQ(palette_area()[7], 11);
        // And the player ends with the message and the picture number.
        try {
            show_picture(uint8_t(n));
            ADD_FAILURE() << "no fatal error";
        } catch (const FatalExit& e) {
            EXPECT_EQ(e.code, n);
            EXPECT_EQ(e.message, "CG file draw error.");
        }
        ++n;
    }
}

TEST_F(ShowPictureTest, MissingFileIsCgFileDrawError) {
    try {
        // No file is written in this test, and a missing picture must end just as a refused one
        // does.
        show_picture(255);
        ADD_FAILURE() << "no fatal error";
    } catch (const FatalExit& e) {
        EXPECT_EQ(e.code, 255);
        EXPECT_EQ(e.message, "CG file draw error.");
    }
}

}  // namespace
