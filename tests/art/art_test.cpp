// The demo game's source pictures, as scenegen writes them into the build tree: each must already
// be a valid 16-colour picture (indexed, 640 x 400, palette on 4-bit levels, small enough) and keep
// colours 0 and 15 dark and light, because the message window and its text are drawn in them.
#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int kPictures = 11;

struct Picture {
    bool ok = false;
    std::string error;
    long file_size = 0;
    png_uint_32 width = 0, height = 0;
    int bit_depth = 0, colour_type = 0;
    std::vector<png_color> palette;
    bool has_trns = false;
    std::vector<uint8_t> pixels;  // one index a pixel
};

Picture read_picture(const std::string& path) {
    Picture p;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        p.error = "cannot open " + path;
        return p;
    }
    std::fseek(f, 0, SEEK_END);
    p.file_size = std::ftell(f);
    std::rewind(f);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        p.error = "libpng cannot read " + path;
        return p;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    p.width = png_get_image_width(png, info);
    p.height = png_get_image_height(png, info);
    p.bit_depth = png_get_bit_depth(png, info);
    p.colour_type = png_get_color_type(png, info);
    p.has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    png_colorp entries = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &entries, &count) != 0) p.palette.assign(entries, entries + count);
    if (p.colour_type == PNG_COLOR_TYPE_PALETTE && p.width <= 4096 && p.height <= 4096) {
        png_set_packing(png);
        png_read_update_info(png, info);
        p.pixels.resize(size_t(p.width) * p.height);
        for (png_uint_32 y = 0; y < p.height; ++y)
            png_read_row(png, p.pixels.data() + size_t(y) * p.width, nullptr);
        png_read_end(png, nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    p.ok = true;
    return p;
}

std::string picture_path(int n) {
    char name[32];
    std::snprintf(name, sizeof name, "/demo-art/PIC%03d.png", n);
    return std::string(QUEN_BUILD_DIR) + name;
}

TEST(DemoArt, EveryPictureIsAValidSixteenColourPicture) {
    for (int n = 0; n < kPictures; ++n) {
        SCOPED_TRACE("picture " + std::to_string(n));
        const Picture p = read_picture(picture_path(n));
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_LT(p.file_size, 64000);
        EXPECT_EQ(p.width, 640u);
        EXPECT_EQ(p.height, 400u);
        ASSERT_EQ(p.colour_type, PNG_COLOR_TYPE_PALETTE);
        EXPECT_LE(p.bit_depth, 8);
        EXPECT_FALSE(p.has_trns);
        ASSERT_GE(p.palette.size(), 1u);
        ASSERT_LE(p.palette.size(), 16u);
        for (const png_color& c : p.palette) {
            EXPECT_EQ(c.red % 17, 0);
            EXPECT_EQ(c.green % 17, 0);
            EXPECT_EQ(c.blue % 17, 0);
        }
        std::set<int> used;
        for (uint8_t v : p.pixels) used.insert(v);
        ASSERT_FALSE(used.empty());
        EXPECT_LT(*used.rbegin(), int(p.palette.size()))
            << "a pixel uses an index past the palette";
    }
}

TEST(DemoArt, WindowColoursAreDarkAndLightAndScenesAreDrawn) {
    for (int n = 0; n < kPictures; ++n) {
        SCOPED_TRACE("picture " + std::to_string(n));
        const Picture p = read_picture(picture_path(n));
        ASSERT_TRUE(p.ok) << p.error;
        // The window shades with colour 0 or 15 and writes in the other one; like every picture
        // of the game they are black and white.
        ASSERT_EQ(p.palette.size(), 16u);
        EXPECT_EQ(p.palette[0].red + p.palette[0].green + p.palette[0].blue, 0);
        EXPECT_EQ(p.palette[15].red & p.palette[15].green & p.palette[15].blue, 255);
        // Distinct entries, so that converting with the picture's own palette keeps every index.
        std::set<std::array<int, 3>> distinct;
        for (const png_color& c : p.palette) distinct.insert({c.red, c.green, c.blue});
        EXPECT_EQ(distinct.size(), 16u);
        // A scene that failed to draw would be nearly one colour; the locked card is sparse.
        std::set<int> used(p.pixels.begin(), p.pixels.end());
        EXPECT_GE(used.size(), n == kPictures - 1 ? 4u : 10u);
    }
}

}  // namespace
