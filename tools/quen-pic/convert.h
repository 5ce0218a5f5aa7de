// quen-pic: turns the pictures authors have (PNG, JPEG, WebP) into the player's MI3 files: indexed
// PNG of at most 16 colours on the analog palette's 4-bit levels, at most 64,000 bytes.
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
    int scale = 0;                     // AsIs: scale by this percentage first (0: as it is)
    int box_w = 0, box_h = 0;          // AsIs: or scale to fit inside this size first
    Dither dither = Dither::Auto;
    int strength = 100;                // Ordered and Diffusion: percent of full strength
    std::vector<Colour> palette;       // non-empty: remap to exactly these colours, in this order
    bool reserve_black_white = true;   // colour 0 black, colour 15 white (text, window, pointer)
    bool simplify = true;              // smooth or use fewer colours when nothing else fits
};

struct Result {
    std::vector<uint8_t> file;         // the MI3 file
    Dither dither = Dither::None;      // what was used
    int strength = 0;
    int colours = 0;                   // palette entries in use
    bool exact = false;                // the picture's own colours, pixel for pixel
    float smoothing = 0;               // blur (sigma in pixels) applied to make it fit; 0: none
    double ssim = 0, psnr = 0;         // against the arranged picture (see quality.h)
};

// What quen-pic's command line asks for: the options and the two files. Throws with a message for
// a value it cannot read and for options that contradict each other.
struct Command {
    Options options;
    std::vector<std::string> files;
    bool help = false;
};
Command parse_command_line(const std::vector<std::string>& args);

// Reads a PNG, JPEG or WebP file (by its contents). Throws std::runtime_error with a message.
Image read_image(const std::string& path);
Image decode_image(const std::vector<uint8_t>& bytes, const std::string& name);

// Scales and places the picture as the options say: Fit and Crop give 640 x 400 (Fit with black
// borders), AsIs keeps it (or scales it by scale or into box_w x box_h) and checks that it fits at
// its offset. Throws with a message.
Image arrange(const Image& in, Options& opt);

// Converts an arranged picture. A picture already on the levels with few enough colours is kept
// exactly. Otherwise, with Dither::Auto, nearest colour, ordered dither and error diffusion at
// searched strengths are compared and the best-looking file that fits 64,000 bytes is kept; when
// none fits, the picture is smoothed (and then given fewer colours) until one does, unless
// simplify is off. When nothing fits, throws with a message that says how large it came out,
// what was tried and what else to try.
Result convert(const Image& arranged, const Options& opt);

// The colours of an indexed PNG or MI3 file, or a list such as "000,F00,FFF" (hex levels).
std::vector<Colour> parse_palette(const std::string& arg);

std::string dither_name(Dither d);

// An MI3 file of palette indices (w x h, row-major) placed at x, y.
std::vector<uint8_t> encode_mi3(const std::vector<uint8_t>& idx, int w, int h,
                                const std::vector<Colour>& palette, int x, int y);

// The summary line quen-pic prints: size, place, method, strength, colours, smoothing and bytes.
std::string describe(const Image& arranged, const Options& opt, const Result& r);

}  // namespace quenpic
