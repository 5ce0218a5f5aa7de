#include "convert.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cmath>
#include <cstdlib>

#include "graphics/picture.h"
#include "host/png_writer.h"
#include "graphics/picture_fixture.h"
#include "pc98/graphics_driver.h"

namespace {

using namespace quenpic;

struct Rgb8 { uint8_t r, g, b; };

Image blank(int w, int h) {
    Image im;
    im.width = w;
    im.height = h;
    im.rgba.assign(size_t(w) * size_t(h) * 4, 255);
    return im;
}
void put(Image& im, int x, int y, Rgb8 c) {
    uint8_t* p = &im.rgba[(size_t(y) * size_t(im.width) + size_t(x)) * 4];
    p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
}
Rgb8 get(const Image& im, int x, int y) {
    const uint8_t* p = &im.rgba[(size_t(y) * size_t(im.width) + size_t(x)) * 4];
    return {p[0], p[1], p[2]};
}

// A flat-colour drawing on the 4-bit levels: sky, sun, hills, a house with a window and a door.
Image flat_drawing() {
    const Rgb8 sky{0x88, 0xBB, 0xEE}, sun{0xFF, 0xDD, 0x44}, hill{0x44, 0x99, 0x44},
        far_hill{0x66, 0xAA, 0x77}, wall{0xDD, 0xCC, 0xAA}, roof{0xAA, 0x33, 0x22},
        glass{0x33, 0x55, 0x88}, door{0x66, 0x44, 0x22};
    Image im = blank(640, 400);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x) {
            Rgb8 c = sky;
            if ((x - 520) * (x - 520) + (y - 80) * (y - 80) < 45 * 45) c = sun;
            if (y > 250 + 40 * std::sin(x / 90.0)) c = far_hill;
            if (y > 300 + 25 * std::sin(x / 60.0 + 1)) c = hill;
            if (x >= 160 && x < 320 && y >= 200 && y < 320) c = wall;
            if (y >= 140 && y < 200 && std::abs(x - 240) < (y - 140) * 100 / 60) c = roof;
            if (x >= 190 && x < 230 && y >= 230 && y < 270) c = glass;
            if (x >= 260 && x < 290 && y >= 250 && y < 320) c = door;
            if (y >= 330 && y < 336) c = Rgb8{0, 0, 0};
            if (x >= 20 && x < 60 && y >= 20 && y < 30) c = Rgb8{255, 255, 255};
            put(im, x, y, c);
        }
    return im;
}

// Something like a photograph: smooth light, colour and some grain.
Image photo_like(int w, int h, int grain) {
    Image im = blank(w, h);
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            int n = grain ? int(seed >> 16) % (2 * grain + 1) - grain : 0;
            double d = std::hypot(x - w * 0.3, y - h * 0.6) / w;
            int r = int(200 - 150 * d + 40 * std::sin(x / 50.0)) + n;
            int g = int(120 + 80 * std::cos(y / 70.0) - 60 * d) + n;
            int b = int(60 + 150 * double(y) / h) + n;
            put(im, x, y, {uint8_t(std::clamp(r, 0, 255)), uint8_t(std::clamp(g, 0, 255)), uint8_t(std::clamp(b, 0, 255))});
        }
    return im;
}

// Smooth colour waves: error diffusion turns them into noise that deflates badly.
Image colour_waves() {
    Image im = blank(640, 400);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x) {
            int r = int(128 + 100 * std::sin(x / 10.0) * std::cos(y / 13.0));
            int g = int(128 + 100 * std::cos(x / 7.0 + y / 10.0));
            int b = int(128 + 100 * std::sin((x + y) / 17.0));
            put(im, x, y, {uint8_t(r), uint8_t(g), uint8_t(b)});
        }
    return im;
}

pc98::DecodedPicture decoded(const Result& r) {
    pc98::DecodedPicture pic;
    EXPECT_LE(r.file.size(), kMaxFileBytes);
    EXPECT_TRUE(pc98::decode_mi3(r.file, pic));
    return pic;
}

std::string failure(const Image& im, Options opt) {
    try {
        Image a = arrange(im, opt);
        convert(a, opt);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST(QuenPic, FlatDrawingKeepsItsColoursExactly) {
    Image src = flat_drawing();
    Options opt;
    Result r = convert(src, opt);
    pc98::DecodedPicture pic = decoded(r);
    ASSERT_EQ(pic.width, 640);
    ASSERT_EQ(pic.height, 400);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x) {
            Rgb8 c = get(src, x, y);
            const pc98::PaletteEntry& e = pic.palette[pic.indices[size_t(y) * 640 + size_t(x)]];
            ASSERT_EQ(pc98::to_rgb(e.r).v, c.r) << x << "," << y;
            ASSERT_EQ(pc98::to_rgb(e.g).v, c.g);
            ASSERT_EQ(pc98::to_rgb(e.b).v, c.b);
        }
    EXPECT_LT(r.file.size(), 12000u);  // flat areas deflate to very little
}

TEST(QuenPic, PaletteKeepsBlackAndWhiteAtTheEnds) {
    Image src = photo_like(640, 400, 6);
    Options opt;
    Result r = convert(src, opt);
    pc98::DecodedPicture pic = decoded(r);
    EXPECT_EQ(pic.colours, 16);
    EXPECT_EQ(pic.palette[0], (pc98::PaletteEntry{}));
    EXPECT_EQ(pic.palette[15], (pc98::PaletteEntry{pc98::Level{15}, pc98::Level{15}, pc98::Level{15}}));
    auto luma = [](const pc98::PaletteEntry& e) { return 299 * e.r.v + 587 * e.g.v + 114 * e.b.v; };
    for (int i = 2; i < 15; ++i) EXPECT_LE(luma(pic.palette[size_t(i - 1)]), luma(pic.palette[size_t(i)]));
    // Without the reservation the colours are all the picture's own.
    opt.reserve_black_white = false;
    pc98::DecodedPicture free = decoded(convert(src, opt));
    EXPECT_NE(free.palette[0], (pc98::PaletteEntry{}));
}

TEST(QuenPic, AutomaticDitherFitsAndFailuresSayHowLargeAndWhatToTry) {
    Image waves = colour_waves();
    Options opt;
    Result r = convert(waves, opt);
    EXPECT_EQ(r.dither, Dither::Ordered);
    EXPECT_LE(r.file.size(), kMaxFileBytes);
    // Error diffusion over the same full-screen picture does not fit.
    opt.dither = Dither::Diffusion;
    std::string msg = failure(waves, opt);
    EXPECT_NE(msg.find("came out at "), std::string::npos) << msg;
    EXPECT_NE(msg.find("--dither ordered"), std::string::npos) << msg;
    // Pure noise does not fit even without a dither.
    Image noise = blank(640, 400);
    uint32_t s = 1;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x) {
            s = s * 1103515245u + 12345u;
            uint8_t c = uint8_t((s >> 20) % 16 * 17);  // sixteen greys: nothing to dither
            put(noise, x, y, {c, c, c});
        }
    msg = failure(noise, Options{});
    EXPECT_NE(msg.find("even without dithering"), std::string::npos) << msg;
    EXPECT_NE(msg.find("--at"), std::string::npos) << msg;
}

TEST(QuenPic, GeometryFitCropAndOffset) {
    // Fit: a wide picture gets black bars above and below.
    Image wide = blank(320, 100);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 320; ++x) put(wide, x, y, {0xFF, 0x88, 0x00});
    Options fit;
    fit.geometry = Geometry::Fit;
    Image a = arrange(wide, fit);
    ASSERT_EQ(a.width, 640);
    ASSERT_EQ(a.height, 400);
    EXPECT_EQ(get(a, 320, 50).r, 0);
    EXPECT_EQ(get(a, 320, 200).r, 0xFF);
    EXPECT_EQ(get(a, 320, 350).g, 0);
    // Crop: the middle of a picture twice as wide.
    Image halves = blank(1280, 400);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 1280; ++x) put(halves, x, y, x < 640 ? Rgb8{255, 0, 0} : Rgb8{0, 0, 255});
    Options crop;
    crop.geometry = Geometry::Crop;
    a = arrange(halves, crop);
    ASSERT_EQ(a.width, 640);
    EXPECT_EQ(get(a, 100, 10).r, 255);
    EXPECT_EQ(get(a, 540, 10).b, 255);
    // Offset: written as oFFs and honoured by the player's decoder.
    Options at;
    at.x = 100, at.y = 350;
    Image small = photo_like(200, 50, 0);
    pc98::DecodedPicture pic = decoded(convert(arrange(small, at), at));
    EXPECT_EQ(pic.x, 100);
    EXPECT_EQ(pic.y, 350);
    EXPECT_EQ(pic.width, 200);
    at.y = 351;
    EXPECT_NE(failure(small, at).find("--fit or --crop"), std::string::npos);
}

TEST(QuenPic, GivenPaletteIsUsedAsItIs) {
    Options opt;
    opt.palette = parse_palette("000,F00,0F0,00F,FFF");
    Result r = convert(photo_like(160, 100, 0), opt);
    pc98::DecodedPicture pic = decoded(r);
    ASSERT_EQ(pic.colours, 5);
    EXPECT_EQ(pic.palette[1], (pc98::PaletteEntry{pc98::Level{15}, pc98::Level{0}, pc98::Level{0}}));
    EXPECT_EQ(pic.palette[4], (pc98::PaletteEntry{pc98::Level{15}, pc98::Level{15}, pc98::Level{15}}));
    for (Dither d : {Dither::Ordered, Dither::Diffusion, Dither::None}) {
        opt.dither = d;
        EXPECT_EQ(decoded(convert(photo_like(160, 100, 0), opt)).colours, 5) << dither_name(d);
    }
    EXPECT_THROW(parse_palette("000,FG0"), std::runtime_error);
}

TEST(QuenPic, ReadsJpegAndRefusesWhatIsNotAPicture) {
    // A small JPEG made here with libjpeg.
    const int w = 48, h = 32;
    std::vector<uint8_t> px(size_t(w) * h * 3);
    for (int i = 0; i < w * h; ++i) px[size_t(i) * 3] = 200, px[size_t(i) * 3 + 1] = 100, px[size_t(i) * 3 + 2] = 50;
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = w, c.image_height = h, c.input_components = 3, c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = &px[size_t(c.next_scanline) * w * 3];
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> jpg(mem, mem + size);
    std::free(mem);

    Image im = decode_image(jpg, "t.jpg");
    EXPECT_EQ(im.width, w);
    EXPECT_EQ(im.height, h);
    EXPECT_NEAR(get(im, 10, 10).r, 200, 4);
    EXPECT_NEAR(get(im, 10, 10).b, 50, 4);

    std::vector<uint8_t> cut(jpg.begin(), jpg.begin() + long(jpg.size() / 3));
    EXPECT_THROW(decode_image(cut, "cut.jpg"), std::runtime_error);
    EXPECT_THROW(decode_image({'B', 'M', 0, 0}, "x.bmp"), std::runtime_error);
    std::vector<uint8_t> png = picture_fixture::png_of(picture_fixture::pattern_picture(8, 8, 4, 0));
    png.resize(png.size() - 20);
    EXPECT_THROW(decode_image(png, "cut.png"), std::runtime_error);
}

// CMYK and YCCK JPEGs (as print programs write them) convert to the colours they print as.
TEST(QuenPic, CmykAndYcckJpegsConvert) {
    // Inks as libjpeg stores them with an Adobe marker: inverted, 255 for no ink. 60% cyan, 20%
    // black on paper: red (1 - 0.6)(1 - 0.2) = 0.32, green and blue 0.8.
    for (J_COLOR_SPACE stored : {JCS_CMYK, JCS_YCCK}) {
        SCOPED_TRACE(stored == JCS_CMYK ? "CMYK" : "YCCK");
        std::vector<uint8_t> jpg = picture_fixture::one_colour_jpeg(40, 24, JCS_CMYK, stored, {102, 255, 255, 204});
        Image im = decode_image(jpg, "print.jpg");
        ASSERT_EQ(im.width, 40);
        EXPECT_NEAR(get(im, 20, 12).r, 82, 5);
        EXPECT_NEAR(get(im, 20, 12).g, 204, 5);
        EXPECT_NEAR(get(im, 20, 12).b, 204, 5);
    }
}

// Damaged, cut-short and oversized pictures are errors that say so, found before any large
// allocation: a header that claims a million by a million pixels is refused at once.
TEST(QuenPic, DamagedOrOversizedPicturesAreRefused) {
    std::vector<uint8_t> jpg = picture_fixture::one_colour_jpeg(320, 200, JCS_RGB, JCS_YCbCr, {200, 30, 30});
    auto message = [](const std::vector<uint8_t>& b) {
        try {
            decode_image(b, "x");
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("decoded");
    };
    for (double part : {0.5, 0.8, 0.97}) {
        std::vector<uint8_t> cut(jpg.begin(), jpg.begin() + long(double(jpg.size()) * part));
        EXPECT_EQ(message(cut).rfind("x: damaged JPEG file (", 0), 0u) << part << ": " << message(cut);
    }
    // The frame header's height and width bytes patched to 65000 x 65000.
    std::vector<uint8_t> huge = jpg;
    for (size_t i = 2; i + 9 < huge.size(); ++i)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            huge[i + 5] = huge[i + 7] = 0xFD, huge[i + 6] = huge[i + 8] = 0xE8;
            break;
        }
    EXPECT_EQ(message(huge), "x: damaged JPEG file (65000 x 65000 is more than the 100 million pixels quen-pic reads)");

    std::vector<uint8_t> png = picture_fixture::png_claiming(1000000, 1000000);
    EXPECT_EQ(message(png), "x: 1000000 x 1000000 is more than the 100 million pixels quen-pic reads");
}

// A flat drawing and a photograph, converted and shown by the player in a headless machine.
// QUEN_TEST_PHOTO names a real photograph to use instead of the made-up one, and
// QUEN_TEST_SHOTS a folder for the two screenshots.
class QuenPicShown : public picture_fixture::PictureTest {};

TEST_F(QuenPicShown, ConvertedPicturesInTheHeadlessPlayer) {
    const char* photo_path = std::getenv("QUEN_TEST_PHOTO");
    const char* shots = std::getenv("QUEN_TEST_SHOTS");
    Options crop;
    crop.geometry = Geometry::Crop;
    Image photo = photo_path ? arrange(read_image(photo_path), crop)
                             : photo_like(640, 400, 6);
    struct Shown { const char* file; uint8_t n; Image image; };
    for (const Shown& s : {Shown{"flat.png", 1, flat_drawing()}, Shown{"photo.png", 2, photo}}) {
        Options opt;
        Result r = convert(s.image, opt);
        char name[16];
        std::snprintf(name, sizeof name, "PIC%03d.MI3", s.n);
        write_file(name, r.file);
        show_picture(s.n);
        // What the player shows is the converted picture, colour for colour.
        pc98::DecodedPicture pic = decoded(r);
        pc98::RgbFrame frame;
        m->render(frame);
        for (int i = 0; i < 640 * 400; i += 997) {
            const pc98::PaletteEntry& e = pic.palette[pic.indices[size_t(i)]];
            ASSERT_EQ(frame.px[size_t(i) * 3], pc98::to_rgb(e.r).v);
            ASSERT_EQ(frame.px[size_t(i) * 3 + 2], pc98::to_rgb(e.b).v);
        }
        std::string err;
        if (shots) {
            EXPECT_TRUE(host::write_png((std::filesystem::path(shots) / s.file).string(), frame, err)) << err;
        }
    }
}

}  // namespace
