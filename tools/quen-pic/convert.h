// quen-pic: turns the pictures authors have (PNG, JPEG) into the player's MI3 files: indexed PNG
// of at most 16 colours on the analog palette's 4-bit levels, at most 64,000 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quenpic {

constexpr int kScreenW = 640;
constexpr int kScreenH = 400;
constexpr size_t kMaxFileBytes = 64000;
// Limits on what is read, checked before decoding: the input file's size, its pixels (a picture
// claiming more is refused at once, so that a decompression bomb costs nothing), and the memory
// the JPEG decoder may take for a progressive picture's coefficients.
constexpr size_t kMaxInputBytes = 64 << 20;
constexpr uint64_t kMaxInputPixels = 100'000'000;
constexpr long kMaxJpegMemory = 1L << 30;

// 8-bit RGBA, row-major, straight alpha.
struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

// A colour as the analog palette holds it: three levels 0-15.
using Colour = std::array<uint8_t, 3>;

enum class Geometry { AsIs, Fit, Crop };
enum class Dither { Auto, Ordered, Diffusion, None };

struct Options {
    Geometry geometry = Geometry::AsIs;
    int x = 0, y = 0;                  // AsIs: where the picture goes on the screen
    Dither dither = Dither::Auto;
    int strength = 100;                // Ordered and Diffusion: percent of full strength
    std::vector<Colour> palette;       // non-empty: remap to exactly these colours, in this order
    bool reserve_black_white = true;   // colour 0 black, colour 15 white (text, window, pointer)
};

struct Result {
    std::vector<uint8_t> file;         // the MI3 file
    Dither dither = Dither::None;      // what was used
    int strength = 0;
    int colours = 0;
};

// Reads a PNG or JPEG file (by its contents). Throws std::runtime_error with a message.
Image read_image(const std::string& path);
Image decode_image(const std::vector<uint8_t>& bytes, const std::string& name);

// Scales and places the picture as the options say: Fit and Crop give 640 x 400 (Fit with black
// borders), AsIs keeps it and checks that it fits at its offset. Throws with a message.
Image arrange(const Image& in, Options& opt);

// Converts an arranged picture. When no dither that fits 64,000 bytes can be found, throws with
// a message that says how large it came out and what to try.
Result convert(const Image& arranged, const Options& opt);

// The colours of an indexed PNG or MI3 file, or a list such as "000,F00,FFF" (hex levels).
std::vector<Colour> parse_palette(const std::string& arg);

std::string dither_name(Dither d);

}  // namespace quenpic
