#include "convert.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <webp/encode.h>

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

// Pictures already on the levels with few enough colours come through pixel for pixel: the flat
// drawing, a 16-colour pixel-art pattern without the reservation, and one whose 14 colours leave
// black and white their places.
TEST(QuenPic, PixelArtComesThroughUnchanged) {
    Image art16 = blank(640, 400), art14 = blank(320, 200);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x) {
            int k = (x / 8 + y / 8 * 3) % 16;  // 16 colours, none of them black or white
            put(art16, x, y, {uint8_t(17 * (k + 1) % 256 / 17 * 17), uint8_t(17 * (15 - k % 8)), uint8_t(17 * (k % 5 + 3))});
            if (x < 320 && y < 200) {
                int j = (x / 5 + y / 7) % 16;  // 14 colours plus black and white
                Rgb8 c = j == 0 ? Rgb8{0, 0, 0} : j == 15 ? Rgb8{255, 255, 255} : Rgb8{uint8_t(17 * j), 0x88, uint8_t(17 * (15 - j))};
                put(art14, x, y, c);
            }
        }
    Options free_colours;
    free_colours.reserve_black_white = false;
    struct Case { const char* name; Image image; Options opt; int colours; };
    for (const Case& c : {Case{"flat drawing", flat_drawing(), Options{}, 10},
                          Case{"16 colours, free", art16, free_colours, 16},
                          Case{"14 colours and black and white", art14, Options{}, 16}}) {
        Result r = convert(c.image, c.opt);
        EXPECT_TRUE(r.exact) << c.name;
        EXPECT_EQ(r.colours, c.colours) << c.name;
        pc98::DecodedPicture pic = decoded(r);
        ASSERT_EQ(pic.width, c.image.width);
        for (int y = 0; y < pic.height; ++y)
            for (int x = 0; x < pic.width; ++x) {
                Rgb8 want = get(c.image, x, y);
                const pc98::PaletteEntry& e = pic.palette[pic.indices[size_t(y) * size_t(pic.width) + size_t(x)]];
                ASSERT_EQ(pc98::to_rgb(e.r).v, want.r) << c.name << " " << x << "," << y;
                ASSERT_EQ(pc98::to_rgb(e.g).v, want.g) << c.name;
                ASSERT_EQ(pc98::to_rgb(e.b).v, want.b) << c.name;
            }
        if (c.opt.reserve_black_white) {
            EXPECT_EQ(pic.palette[0], (pc98::PaletteEntry{})) << c.name;
            EXPECT_EQ(pic.palette[15], (pc98::PaletteEntry{pc98::Level{15}, pc98::Level{15}, pc98::Level{15}})) << c.name;
        }
        EXPECT_NE(describe(c.image, c.opt, r).find("its own " + std::to_string(c.colours) + " colours exactly"),
                  std::string::npos);
    }
    EXPECT_LT(convert(flat_drawing(), Options{}).file.size(), 12000u);  // flat areas deflate to very little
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

// Smooth light gradients: a pink one, a sky, and one that runs from black to white.
Image gradient(int kind) {
    Image im = blank(640, 400);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x) {
            double t = (x + y * 0.5) / 840.0, u = y / 400.0;
            Rgb8 c{};
            if (kind == 0) c = {255, uint8_t(150 + 85 * t), uint8_t(185 + 60 * t)};
            else if (kind == 1) c = {uint8_t(90 + 120 * u), uint8_t(140 + 90 * u), uint8_t(220 + 30 * t)};
            else c = {uint8_t(255 * t), uint8_t(255 * t * t), uint8_t(255 * std::sqrt(t))};
            put(im, x, y, c);
        }
    return im;
}

// Colours 0 and 15 stay black and white for the text, and appear in a picture only where it is
// nearer to them than to any other colour of its palette: never as dots in a mid-tone.
TEST(QuenPic, BlackAndWhiteOnlyWhereThePictureIsNearThem) {
    for (int kind = 0; kind < 3; ++kind)
        for (Dither d : {Dither::Auto, Dither::Ordered, Dither::Diffusion}) {
            Image src = gradient(kind);
            Options opt;
            opt.dither = d;
            pc98::DecodedPicture pic = decoded(convert(src, opt));
            ASSERT_EQ(pic.colours, 16);
            ASSERT_EQ(pic.palette[0], (pc98::PaletteEntry{}));
            ASSERT_EQ(pic.palette[15], (pc98::PaletteEntry{pc98::Level{15}, pc98::Level{15}, pc98::Level{15}}));
            int stray = 0;
            for (int y = 0; y < 400; ++y)
                for (int x = 0; x < 640; ++x) {
                    uint8_t i = pic.indices[size_t(y) * 640 + size_t(x)];
                    if (i != 0 && i != 15) continue;
                    Rgb8 c = get(src, x, y);
                    auto dist = [&](const pc98::PaletteEntry& e) {
                        int dr = c.r - pc98::to_rgb(e.r).v, dg = c.g - pc98::to_rgb(e.g).v, db = c.b - pc98::to_rgb(e.b).v;
                        return 3 * dr * dr + 6 * dg * dg + db * db;
                    };
                    int nearest_other = 1 << 30;
                    for (int k = 1; k < 15; ++k) nearest_other = std::min(nearest_other, dist(pic.palette[size_t(k)]));
                    stray += dist(pic.palette[i]) > nearest_other;
                }
            EXPECT_EQ(stray, 0) << "gradient " << kind << ", " << dither_name(d);
        }
}

// The automatic choice is the best-looking of what fits: never worse, under the measure it
// optimises, than any fixed method that fits; and on a smooth gradient it dithers.
TEST(QuenPic, AutomaticChoiceIsTheBestThatFits) {
    auto score = [](const Result& r) { return r.psnr + 2 * r.ssim; };
    for (const Image& src : {photo_like(640, 400, 6), gradient(0), colour_waves()}) {
        Result best = convert(src, Options{});
        decoded(best);
        for (Dither d : {Dither::None, Dither::Ordered, Dither::Diffusion})
            for (int strength : {50, 100}) {
                Options opt;
                opt.dither = d;
                opt.strength = strength;
                try {
                    Result r = convert(src, opt);
                    EXPECT_GE(score(best), score(r) - 1e-9) << dither_name(d) << " " << strength;
                } catch (const std::runtime_error&) {
                    // does not fit: nothing to compare
                }
            }
    }
    Result r = convert(gradient(1), Options{});
    EXPECT_NE(r.dither, Dither::None);
    EXPECT_GT(r.strength, 0);
}

// Every output is under 64,000 bytes or a clear error, which says how large it came out and what
// was tried, and suggests only options that exist and were not just used.
TEST(QuenPic, EveryOutputFitsOrSaysWhatWasTried) {
    Image noise = blank(640, 400);
    uint32_t s = 1;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x) {
            s = s * 1103515245u + 12345u;
            uint8_t c = uint8_t((s >> 20) % 16 * 17);  // sixteen greys: nothing to dither
            put(noise, x, y, {c, c, c});
        }
    // The automatic choice smooths it until it fits, and says so.
    Result r = convert(noise, Options{});
    decoded(r);
    EXPECT_GT(r.smoothing, 0);
    EXPECT_NE(describe(noise, Options{}, r).find("smoothed"), std::string::npos);

    struct Case { Dither d; int strength; bool simplify; std::vector<std::string> says, never; };
    const Case cases[] = {
        {Dither::Auto, 100, false, {"bytes without dithering", "without --no-simplify", "--at"}, {"--dither", "--strength"}},
        {Dither::Diffusion, 100, true, {"with diffusion dither at 100%", "a lower --strength", "--dither ordered", "no --dither"}, {"--dither diffusion", "smoothing"}},
        {Dither::Ordered, 60, true, {"with ordered dither at 60%", "a lower --strength", "no --dither"}, {"--dither ordered"}},
    };
    for (const Case& c : cases) {
        Options opt;
        opt.dither = c.d;
        opt.strength = c.strength;
        opt.simplify = c.simplify;
        std::string msg = failure(noise, opt);
        EXPECT_NE(msg.find("came out at "), std::string::npos) << msg;
        for (const std::string& w : c.says) EXPECT_NE(msg.find(w), std::string::npos) << w << ": " << msg;
        for (const std::string& w : c.never) EXPECT_EQ(msg.find(w), std::string::npos) << w << ": " << msg;
    }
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
    std::string msg = failure(small, at);
    EXPECT_NE(msg.find("further up or left with --at"), std::string::npos) << msg;
    EXPECT_EQ(msg.find("--fit"), std::string::npos) << msg;  // it would undo the --at
    at.x = at.y = 0;
    EXPECT_NE(failure(photo_like(800, 300, 0), at).find("--fit or --crop"), std::string::npos);
}

// --scale makes an inset from a large picture in one step, by a percentage or into a box.
TEST(QuenPic, ScaleMakesAnInset) {
    Image big = photo_like(1280, 800, 0);
    Options opt;
    opt.scale = 25;
    opt.x = 100, opt.y = 50;
    Image a = arrange(big, opt);
    EXPECT_EQ(a.width, 320);
    EXPECT_EQ(a.height, 200);
    pc98::DecodedPicture pic = decoded(convert(a, opt));
    EXPECT_EQ(pic.x, 100);
    EXPECT_EQ(pic.y, 50);
    EXPECT_EQ(pic.width, 320);
    Options box;
    box.box_w = 300, box.box_h = 300;
    a = arrange(big, box);
    EXPECT_EQ(a.width, 300);
    EXPECT_EQ(a.height, 188);
    Options huge;
    huge.scale = 200;
    std::string msg = failure(photo_like(640, 400, 0), huge);
    EXPECT_NE(msg.find("1280 x 800"), std::string::npos) << msg;
    EXPECT_NE(msg.find("a smaller --scale"), std::string::npos) << msg;
}

// The command line: what it accepts and the contradictions it refuses.
TEST(QuenPic, CommandLineOptionsAndRefusals) {
    Command c = parse_command_line({"--scale", "320x200", "--at", "10,20", "--no-simplify", "in.webp", "out.mi3"});
    EXPECT_EQ(c.options.box_w, 320);
    EXPECT_EQ(c.options.box_h, 200);
    EXPECT_EQ(c.options.x, 10);
    EXPECT_FALSE(c.options.simplify);
    EXPECT_EQ(c.files.size(), 2u);
    c = parse_command_line({"--scale", "50%", "--dither", "diffusion", "--strength", "40", "a", "b"});
    EXPECT_EQ(c.options.scale, 50);
    EXPECT_EQ(c.options.strength, 40);
    struct Refusal { std::vector<std::string> args; const char* says; };
    const Refusal refusals[] = {
        {{"--fit", "--crop", "a", "b"}, "--fit and --crop contradict"},
        {{"--crop", "--scale", "50", "a", "b"}, "--scale goes with neither --fit nor --crop"},
        {{"--at", "1,2", "--fit", "a", "b"}, "--at goes with neither"},
        {{"--strength", "50", "a", "b"}, "--strength goes with --dither ordered or --dither diffusion"},
        {{"--dither", "none", "--strength", "5", "a", "b"}, "--strength goes with"},
        {{"--scale", "0", "a", "b"}, "--scale wants"},
        {{"--scale", "", "a", "b"}, "--scale wants"},
        {{"--scale", "20x", "a", "b"}, "--scale wants"},
        {{"--dither", "random", "a", "b"}, "--dither: auto"},
        {{"--smooth", "a", "b"}, "unknown option --smooth"},
        {{"a", "b", "--at"}, "--at needs a value"},
    };
    for (const Refusal& r : refusals) {
        std::string msg;
        try {
            parse_command_line(r.args);
        } catch (const std::runtime_error& e) {
            msg = e.what();
        }
        EXPECT_NE(msg.find(r.says), std::string::npos) << r.args[0] << ": " << msg;
    }
}

// A given palette keeps its colours in their order; black and white take colours 0 and 15 and the
// places between that the list leaves are filled (with black, which nothing uses), so that a
// short list never loses the text's colours. Without the reservation it is written as given.
TEST(QuenPic, GivenPaletteKeepsItsOrderAndFillsThePalette) {
    const pc98::PaletteEntry black{}, white{pc98::Level{15}, pc98::Level{15}, pc98::Level{15}},
        red{pc98::Level{15}, pc98::Level{0}, pc98::Level{0}}, blue{pc98::Level{0}, pc98::Level{0}, pc98::Level{15}};
    struct Case { const char* list; bool reserve; size_t entries; std::vector<std::pair<int, pc98::PaletteEntry>> at; };
    const Case cases[] = {
        {"000,F00,0F0,00F,FFF", true, 16, {{0, black}, {1, red}, {3, blue}, {4, black}, {15, white}}},
        {"000,FFF", true, 16, {{0, black}, {1, black}, {15, white}}},
        {"F00,00F", true, 16, {{0, black}, {1, red}, {2, blue}, {15, white}}},
        {"F00,00F", false, 2, {{0, red}, {1, blue}}},
    };
    for (const Case& c : cases)
        for (Dither d : {Dither::Auto, Dither::Ordered, Dither::Diffusion, Dither::None}) {
            Options opt;
            opt.palette = parse_palette(c.list);
            opt.reserve_black_white = c.reserve;
            opt.dither = d;
            Result r = convert(photo_like(160, 100, 0), opt);
            pc98::DecodedPicture pic = decoded(r);
            ASSERT_EQ(size_t(pic.colours), c.entries) << c.list << " " << dither_name(d);
            for (const auto& [i, e] : c.at) EXPECT_EQ(pic.palette[size_t(i)], e) << c.list << " entry " << i;
            EXPECT_LE(r.colours, int(opt.palette.size()) + 2) << c.list;
        }
    EXPECT_THROW(parse_palette("000,FG0"), std::runtime_error);
    Options many;
    many.palette = parse_palette("100,200,300,400,500,600,700,800,900,A00,B00,C00,D00,E00,F00");
    EXPECT_NE(failure(photo_like(64, 64, 0), many).find("at most 14 others, or --free-colours"), std::string::npos);
}

TEST(QuenPic, ReadsJpegAndRefusesWhatIsNotAPicture) {
    // A small JPEG made here with libjpeg.
    const int w = 48, h = 32;
    std::vector<uint8_t> jpg = picture_fixture::one_colour_jpeg(w, h, JCS_RGB, JCS_YCbCr, {200, 100, 50});

    Image im = decode_image(jpg, "t.jpg");
    EXPECT_EQ(im.width, w);
    EXPECT_EQ(im.height, h);
    EXPECT_NEAR(get(im, 10, 10).r, 200, 4);
    EXPECT_NEAR(get(im, 10, 10).b, 50, 4);

    // A lossless WebP comes through pixel for pixel, transparency and all.
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i % 4 == 3 ? 1 + i % 250 : i * 7 % 251);
    uint8_t* webp = nullptr;
    size_t webp_size = WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &webp);
    ASSERT_GT(webp_size, 0u);
    std::vector<uint8_t> wp(webp, webp + webp_size);
    WebPFree(webp);
    im = decode_image(wp, "t.webp");
    EXPECT_EQ(im.width, w);
    EXPECT_EQ(im.rgba, rgba);
    wp.resize(wp.size() / 2);
    EXPECT_THROW(decode_image(wp, "cut.webp"), std::runtime_error);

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

namespace {

std::string summary(const Image& im, const Options& opt) {
    Options o = opt;
    Scene s = compose({im}, o);
    return describe(s.picture, o, convert(s, o));
}

// Every picture keeps colour 0 black and colour 15 white for the text and the window, plain ones
// too: a plain black picture is not sixteen black entries, nor does a plain red one lose white.
TEST(QuenPic, PlainPicturesKeepBlackAndWhite) {
    const pc98::PaletteEntry black{}, white{pc98::Level{15}, pc98::Level{15}, pc98::Level{15}};
    struct Case { const char* name; Rgb8 colour; };
    for (const Case& c : {Case{"black", {0, 0, 0}}, Case{"red", {255, 0, 0}}, Case{"white", {255, 255, 255}},
                          Case{"grey", {0x77, 0x77, 0x77}}}) {
        Image im = blank(640, 400);
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 640; ++x) put(im, x, y, c.colour);
        Result r = convert(im, Options{});
        pc98::DecodedPicture pic = decoded(r);
        ASSERT_EQ(pic.colours, 16) << c.name;
        EXPECT_EQ(pic.palette[0], black) << c.name;
        EXPECT_EQ(pic.palette[15], white) << c.name;
        EXPECT_EQ(r.colours, 1) << c.name;
        EXPECT_NE(summary(im, Options{}).find("its own 1 colour exactly"), std::string::npos) << summary(im, Options{});
    }
}

// A transparent picture converted alone lies on black unless another colour is named, and the
// summary says so: line art drawn in black on transparency is not silently all black.
TEST(QuenPic, TransparencyLiesOnANamedColourAndTheSummarySaysSo) {
    Image art = blank(200, 100);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) {
            uint8_t* p = &art.rgba[(size_t(y) * 200 + size_t(x)) * 4];
            const bool line = (x + y) % 25 < 3;
            p[0] = p[1] = p[2] = 0, p[3] = line ? 255 : 0;
        }
    std::string s = summary(art, Options{});
    EXPECT_NE(s.find("transparent parts on black"), std::string::npos) << s;
    Options white;
    white.background = Colour{15, 15, 15};
    Scene sc = compose({art}, white);
    Result r = convert(sc, white);
    EXPECT_EQ(r.colours, 2);
    EXPECT_NE(describe(sc.picture, white, r).find("transparent parts on FFF"), std::string::npos);
    pc98::DecodedPicture pic = decoded(r);
    EXPECT_EQ(pic.palette[pic.indices[10]], (pc98::PaletteEntry{pc98::Level{15}, pc98::Level{15}, pc98::Level{15}}));
    EXPECT_EQ(pic.palette[pic.indices[0]], (pc98::PaletteEntry{}));
    // A picture without transparency says nothing of it.
    EXPECT_EQ(summary(photo_like(64, 64, 0), Options{}).find("transparent"), std::string::npos);
}

// A disc of one colour with a soft edge, on transparency.
Image disc(int size, Rgb8 c) {
    Image im = blank(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            double d = std::hypot(x - size / 2.0 + 0.5, y - size / 2.0 + 0.5) - size / 2.0 + 2;
            uint8_t* p = &im.rgba[(size_t(y) * size_t(size) + size_t(x)) * 4];
            p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = uint8_t(std::clamp(int(std::lround(-d * 128)), 0, 255));
        }
    return im;
}

// Layers go where they are placed, in the frame or in the first picture's own pixels (scaled as
// it is), and blend at their soft edges; an inset placed on a named layer writes only what it
// changes, at that layer's place, and keeps the scene's very pixels around the change.
TEST(QuenPic, LayersAndAnInsetAtALayersPlace) {
    Image ground = photo_like(1280, 800, 0);  // --crop halves it
    Image body = disc(100, {40, 120, 220}), face = disc(20, {250, 60, 60});
    Command c = parse_command_line({"--crop", "ground.png", "--layer", "body.png", "--source-at", "400,200",
                                    "--name", "body", "--layer", "dot.png", "--at", "10,10", "--scale", "50",
                                    "--inset", "face.png", "--on", "body", "--at", "40,40", "out.mi3"});
    Options& opt = c.options;
    ASSERT_EQ(opt.layers.size(), 2u);
    EXPECT_TRUE(opt.layers[0].source_at);
    EXPECT_EQ(opt.layers[1].scale, 50);
    ASSERT_TRUE(opt.inset);
    EXPECT_EQ(opt.inset->on, "body");
    Options scene_opt = opt;
    scene_opt.inset.reset();
    Scene scene = compose({ground, body, body}, scene_opt);
    // The body, 100 px in the ground's pixels, is 50 px on the screen at 200,100; the second, by
    // the frame and at half its size, 50 px at 10,10.
    EXPECT_EQ(scene.layers[0].dx, 200);
    EXPECT_EQ(scene.layers[0].dy, 100);
    EXPECT_DOUBLE_EQ(scene.layers[0].kx, 0.5);
    EXPECT_EQ(scene.layers[1].dx, 10);
    EXPECT_EQ(get(scene.picture, 225, 125).b, 220);
    EXPECT_EQ(get(scene.picture, 35, 35).b, 220);
    EXPECT_NE(get(scene.picture, 190, 125).b, 220);
    ASSERT_EQ(scene.importance.size(), 640u * 400u);
    EXPECT_GT(scene.importance[125 * 640 + 225], scene.importance[300 * 640 + 500]);
    Rgb8 edge = get(scene.picture, 200, 125);  // a soft edge mixes
    EXPECT_GT(edge.b, 100);

    Result whole = convert(scene, scene_opt);
    Result inset = convert_inset(scene, face, scene_opt.inset ? scene_opt : opt);
    pc98::DecodedPicture a = decoded(whole), b = decoded(inset);
    // The face, 20 px at 40,40 in the body's pixels: 10 px at 220,120 on the screen.
    EXPECT_GE(b.x, 219);
    EXPECT_LE(b.x, 221);
    EXPECT_GE(b.y, 119);
    EXPECT_LE(b.width, 12);
    EXPECT_EQ(b.colours, a.colours);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(a.palette[size_t(i)], b.palette[size_t(i)]);
    int red = 0;
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x) {
            const uint8_t got = b.indices[size_t(y) * size_t(b.width) + size_t(x)];
            const uint8_t was = a.indices[size_t(b.y + y) * 640 + size_t(b.x + x)];
            const Rgb8 under = get(scene.picture, b.x + x, b.y + y);
            const bool changed = std::hypot(x - b.width / 2.0, y - b.height / 2.0) < 3;
            if (changed) red += b.palette[got].r.v > 10 && b.palette[got].b.v < 8;
            else if (std::hypot(x - b.width / 2.0, y - b.height / 2.0) > 6) {
                EXPECT_EQ(got, was) << x << "," << y << " " << int(under.r);
            }
        }
    EXPECT_GT(red, 10);
    // An inset on no such layer, or one that changes nothing, says so.
    Options wrong = opt;
    wrong.inset->on = "head";
    EXPECT_THROW(convert_inset(scene, face, wrong), std::runtime_error);
    Image clear = blank(20, 20);
    for (size_t i = 3; i < clear.rgba.size(); i += 4) clear.rgba[i] = 0;
    try {
        convert_inset(scene, clear, opt);
        ADD_FAILURE() << "an inset that changes nothing";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("changes nothing"), std::string::npos) << e.what();
    }
}

// The layers above the first count more in the palette by default: a character in a large
// landscape keeps its skin's colour (the layered test game's own pictures).
TEST(QuenPic, LayersAboveTheFirstWeighMoreInThePalette) {
    const std::string art = std::string(QUEN_SOURCE_DIR) + "/tests/game/layers/art/";
    const Image meadow = read_image(art + "meadow.png"), girl = read_image(art + "girl.png");
    auto skin_error = [&](int girl_weight) {
        Options opt;
        opt.layers.push_back({art + "girl.png", 400, 70, false, 0, 0, 0, "girl", girl_weight});
        Scene s = compose({meadow, girl}, opt);
        pc98::DecodedPicture pic = decoded(convert(s, opt));
        // The mean colour of a cheek, against the source's.
        double want[3] = {}, got[3] = {};
        int n = 0;
        for (int y = 170; y < 185; ++y)
            for (int x = 455; x < 478; ++x, ++n) {
                const Rgb8 src = get(s.picture, x, y);
                const pc98::PaletteEntry& e = pic.palette[pic.indices[size_t(y) * 640 + size_t(x)]];
                want[0] += src.r, want[1] += src.g, want[2] += src.b;
                got[0] += pc98::to_rgb(e.r).v, got[1] += pc98::to_rgb(e.g).v, got[2] += pc98::to_rgb(e.b).v;
            }
        return std::hypot(want[0] / n - got[0] / n, want[1] / n - got[1] / n, want[2] / n - got[2] / n);
    };
    const double weighted = skin_error(0), alike = skin_error(1);
    std::cout << "cheek colour error: " << weighted << " weighted, " << alike << " without\n";
    EXPECT_LT(weighted, 10.0);
    EXPECT_LT(weighted, alike);
}

// --scale takes decimals; a whole multiple up is scaled by nearest neighbour (pixel art stays
// sharp), and so is any scale with --nearest.
TEST(QuenPic, DecimalScalesAndNearestNeighbour) {
    Command c = parse_command_line({"--scale", "55.5556", "a", "b"});
    EXPECT_NEAR(c.options.scale, 55.5556, 1e-9);
    Image big = photo_like(900, 720, 0);
    EXPECT_EQ(arrange(big, c.options).width, 500);
    EXPECT_EQ(arrange(big, c.options).height, 400);
    for (const char* bad : {"55.", ".5", "5.1234567", "1e2", "-5", "1000.5"})
        EXPECT_THROW(parse_command_line({"--scale", bad, "a", "b"}), std::runtime_error) << bad;

    Image art = blank(320, 240), small = blank(320, 200);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) put(art, x, y, {uint8_t(x * 37 % 256), uint8_t(y * 53 % 256), uint8_t((x ^ y) * 11 % 256)});
    struct Case { const char* name; Options opt; int factor_num, factor_den; };
    Options twice, crop, half_again;
    twice.scale = 200;
    crop.geometry = Geometry::Crop;  // 320 x 240 fills 640 x 400 at exactly 2x
    half_again.scale = 150, half_again.nearest = true;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) put(small, x, y, get(art, x, y));
    for (Case k : {Case{"2x", twice, 2, 1}, Case{"crop", crop, 2, 1}, Case{"--nearest 150", half_again, 3, 2}}) {
        Image a = arrange(k.opt.geometry == Geometry::Crop ? art : small, k.opt);
        const int dy = k.opt.geometry == Geometry::Crop ? (480 - 400) / 2 : 0;
        for (int y = 0; y < std::min(a.height, 200); ++y)
            for (int x = 0; x < std::min(a.width, 320); ++x) {
                // Each pixel takes the source pixel under its centre.
                const int sx = (2 * x + 1) * k.factor_den / (2 * k.factor_num), sy = (2 * (y + dy) + 1) * k.factor_den / (2 * k.factor_num);
                Rgb8 want = get(art, sx, sy), got = get(a, x, y);
                ASSERT_TRUE(want.r == got.r && want.g == got.g && want.b == got.b) << k.name << " " << x << "," << y;
            }
    }
}

// A dark photograph: smooth dark water with fine grain. An ordered dither lays a regular mesh
// over it that the eye sees; the automatic choice does not pick one.
TEST(QuenPic, NoGridOnASmoothDarkArea) {
    Image water = blank(640, 400);
    uint32_t seed = 3;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int n = int(seed >> 16) % 5 - 2;
            const double t = y / 400.0, wave = 6 * std::sin(x / 90.0 + y / 40.0);
            put(water, x, y, {uint8_t(std::clamp(int(12 + 20 * t + wave) + n, 0, 255)),
                              uint8_t(std::clamp(int(24 + 30 * t + wave) + n, 0, 255)),
                              uint8_t(std::clamp(int(40 + 45 * t + wave) + n, 0, 255))});
        }
    Result r = convert(water, Options{});
    EXPECT_NE(r.dither, Dither::Ordered) << describe(water, Options{}, r);
    decoded(r);
}

}  // namespace
// Near the limit, where the strong dithers that look best on the preview would not fit: the search
// still ends on the best that fits of all the strengths it could have tried.
TEST(QuenPic, NearTheLimitTheChoiceIsTheBestStrengthThatFits) {
    auto score = [](const Result& r) { return r.psnr + 2 * r.ssim; };
    for (int grain : {32, 36}) {
        SCOPED_TRACE(grain);
        const Image src = photo_like(640, 400, grain);
        const Result chosen = convert(src, Options{});
        decoded(chosen);
        EXPECT_EQ(chosen.smoothing, 0);
        int fitting = 0, over = 0;
        for (Dither d : {Dither::Diffusion, Dither::Ordered})
            for (int strength = 5; strength <= 100; strength += 5) {
                Options opt;
                opt.dither = d;
                opt.strength = strength;
                opt.simplify = false;
                try {
                    const Result r = convert(src, opt);
                    ++fitting;
                    EXPECT_GE(score(chosen), score(r) - 1e-9) << dither_name(d) << " " << strength;
                } catch (const std::runtime_error&) {
                    ++over;
                }
            }
        // Both kinds of strength are there: some fit, some do not.
        EXPECT_GT(fitting, 0);
        EXPECT_GT(over, 0);
    }
}
