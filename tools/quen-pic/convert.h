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

// An image drawn over the first picture (and the layers before it), with its transparency.
struct Layer {
    std::string file;
    int x = 0, y = 0;                  // its top-left corner: in the 640 x 400 frame, or...
    bool source_at = false;            // ...in the first picture's own pixels, scaled as it is
    double scale = 0;                  // its own scale in percent (0: 100)
    int box_w = 0, box_h = 0;          // or scaled to fit inside this size
    std::string name;                  // for an inset placed on it
    int weight = 0;                    // how much its colours count in the palette (0: default)
};

// A change to a scene (a face, say): an image drawn over the named layer, at x, y in that layer's
// own pixels and scaled as it is. Only the part it changes is written, in the scene's colours.
struct Inset {
    std::string file;
    std::string on;
    int x = 0, y = 0;
};

struct Options {
    Geometry geometry = Geometry::AsIs;
    int x = 0, y = 0;                  // AsIs: where the picture goes on the screen
    double scale = 0;                  // AsIs: scale by this percentage first (0: as it is)
    int box_w = 0, box_h = 0;          // AsIs: or scale to fit inside this size first
    bool nearest = false;              // scale by nearest neighbour (always for whole multiples)
    Dither dither = Dither::Auto;
    int strength = 100;                // Ordered and Diffusion: percent of full strength
    std::vector<Colour> palette;       // non-empty: remap to these colours, in this order
    bool reserve_black_white = true;   // colour 0 black, colour 15 white (text, window, pointer)
    bool simplify = true;              // smooth or use fewer colours when nothing else fits
    std::optional<Colour> background;  // what transparent parts of the first picture lie on
    int weight = 0;                    // the first picture's weight in the palette (0: default)
    std::vector<Layer> layers;         // drawn over the first picture, in order
    std::optional<Inset> inset;        // write only this change to the scene
};

// Default weights in the palette: the layers over the first picture (characters over their
// background) count this many times as much, pixel for pixel.
constexpr int kFirstWeight = 1;
constexpr int kLayerWeight = 8;

struct Result {
    std::vector<uint8_t> file;         // the MI3 file
    Dither dither = Dither::None;      // what was used
    int strength = 0;
    int colours = 0;                   // distinct colours the pixels use
    bool exact = false;                // the picture's own colours, pixel for pixel
    float smoothing = 0;               // blur (sigma in pixels) applied to make it fit; 0: none
    double ssim = 0, psnr = 0;         // against the arranged picture (see quality.h)
    int x = 0, y = 0, width = 0, height = 0;  // where the picture written lies on the screen
    std::vector<Colour> palette;       // as written
    std::vector<uint8_t> indices;      // width x height
    std::string note;                  // what the summary adds (transparency, layers, inset)
};

// How a picture was scaled and placed: frame = offset + own pixel x scale.
struct Placement {
    double kx = 1, ky = 1;
    int dx = 0, dy = 0;
};

// A picture ready to convert: the first picture arranged, the layers drawn over it with their
// transparency, and what lies under transparent parts.
struct Scene {
    Image picture;                     // opaque, placed at the options' x, y
    std::vector<uint8_t> importance;   // a weight a pixel for the palette (1-255); empty: alike
    bool transparent = false;          // the first picture had transparent parts...
    Colour background{};               // ...shown on this colour
    Placement first;                   // the first picture's scale and place
    std::vector<Placement> layers;     // each layer's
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

// Scales to nw x nh: smoothly, or by nearest neighbour when asked and always for a whole multiple
// (2x, 3x...), which keeps pixel art sharp.
Image resized(const Image& in, int nw, int nh, bool nearest);

// Scales and places the picture as the options say: Fit and Crop give 640 x 400 (Fit with black
// borders), AsIs keeps it (or scales it by scale or into box_w x box_h) and checks that it fits at
// its offset. Throws with a message.
Image arrange(const Image& in, Options& opt);

// Arranges images[0] and draws the layers (images[1...], as opt.layers says) over it; transparent
// parts of the first picture lie on opt.background (default black). Throws with a message.
Scene compose(const std::vector<Image>& images, Options& opt);

// The part of the scene that the inset (opt.inset, its picture inset_image) changes: its pixels
// with the inset drawn over the scene, alpha 255 where they change and 0 where they do not, and
// its place (bx, by) on the screen. Throws when it changes nothing or names no layer.
void inset_change(const Scene& scene, const Image& inset_image, const Options& opt, Image& changed, int& bx,
                  int& by);

// What the summary says of transparent parts: "" or ", transparent parts on black".
std::string flattened_text(const Scene& scene);

// Converts a scene, its palette weighted by its importance. With an inset, converts the scene
// and writes only the part the inset changes, in the scene's colours: outside the change its
// pixels are the scene's own, so that no seam shows.
Result convert(const Scene& scene, const Options& opt);
Result convert_inset(const Scene& scene, const Image& inset_image, const Options& opt);

// Converts an arranged picture. A picture already on the levels with few enough colours is kept
// exactly. Otherwise, with Dither::Auto, nearest colour, ordered dither and error diffusion at
// searched strengths are compared and the best-looking file that fits 64,000 bytes is kept; when
// none fits, the picture is smoothed (and then given fewer colours) until one does, unless
// simplify is off. When nothing fits, throws with a message that says how large it came out,
// what was tried and what else to try.
Result convert(const Image& arranged, const Options& opt);

// The colours of an indexed PNG or MI3 file, or a list such as "000,F00,FFF" (hex levels).
std::vector<Colour> parse_palette(const std::string& arg);
// Only a list; option names the option in messages.
std::vector<Colour> parse_palette_list(const std::string& arg, const std::string& option);

std::string dither_name(Dither d);

// An MI3 file of palette indices (w x h, row-major) placed at x, y, deflated at zlib's level
// (9, the smallest; a lower one, faster, tells a size nearly as well).
std::vector<uint8_t> encode_mi3(const std::vector<uint8_t>& idx, int w, int h,
                                const std::vector<Colour>& palette, int x, int y, int level = 9);

// The summary line quen-pic prints: size, place, method, strength, colours, smoothing and bytes.
std::string describe(const Image& arranged, const Options& opt, const Result& r);

}  // namespace quenpic
