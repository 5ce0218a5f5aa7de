#include "convert.h"

#include <jpeglib.h>
#include <libimagequant.h>
#include <omp.h>
#include <png.h>
#include <stb_image_resize.h>
#include <webp/decode.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <exception>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "dither.h"
#include "files/bounded_read.h"
#include "pc98/mi3.h"
#include "quality.h"

namespace quenpic {

namespace {

[[noreturn]] void fail(const std::string& msg) { throw std::runtime_error(msg); }

std::string num(long v) { return std::to_string(v); }

// ---- Reading ----------------------------------------------------------------------------------

Image decode_png(const std::vector<uint8_t>& bytes, const std::string& name) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size()))
        fail(name + ": not a readable PNG file (" + img.message + ")");
    // The size the header claims is checked before any pixel memory is taken.
    if (uint64_t(img.width) * img.height > kMaxInputPixels) {
        png_image_free(&img);
        fail(name + ": " + std::to_string(img.width) + " x " + std::to_string(img.height) + " is more than the " +
             std::to_string(kMaxInputPixels / 1000000) + " million pixels quen-pic reads");
    }
    img.format = PNG_FORMAT_RGBA;
    Image out;
    out.width = int(img.width);
    out.height = int(img.height);
    out.rgba.resize(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, out.rgba.data(), 0, nullptr)) {
        std::string msg = img.message;
        png_image_free(&img);
        fail(name + ": damaged PNG file (" + msg + ")");
    }
    return out;
}

struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpeg_fail(j_common_ptr c) {
    auto* e = reinterpret_cast<JpegError*>(c->err);
    c->err->format_message(c, e->message);
    longjmp(e->jump, 1);
}
// A warning is a damaged file (cut short, corrupt data): the library would go on and fill in grey.
void jpeg_warning(j_common_ptr c, int level) {
    if (level < 0) jpeg_fail(c);
}

// Everything between setjmp and the possible longjmp is plain C state; the pixels belong to the
// caller, so no destructor is skipped.
bool jpeg_read(const std::vector<uint8_t>& bytes, Image& out, JpegError& err) {
    jpeg_decompress_struct c{};
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    err.mgr.output_message = [](j_common_ptr) {};
    err.mgr.emit_message = jpeg_warning;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&c);
        return false;
    }
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&c, TRUE);
    // Size and memory are bounded before any pixel is decoded.
    if (uint64_t(c.image_width) * c.image_height > kMaxInputPixels) {
        std::snprintf(err.message, sizeof err.message, "%u x %u is more than the %d million pixels quen-pic reads",
                      c.image_width, c.image_height, int(kMaxInputPixels / 1000000));
        jpeg_destroy_decompress(&c);
        return false;
    }
    c.mem->max_memory_to_use = kMaxJpegMemory;
    // CMYK and YCCK (as print programs write them) come out as CMYK and are turned into RGB here;
    // Adobe's files store the inks inverted.
    bool cmyk = c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK;
    bool inverted = cmyk && c.saw_Adobe_marker;
    c.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&c);
    out.width = int(c.output_width);
    out.height = int(c.output_height);
    out.rgba.assign(size_t(out.width) * size_t(out.height) * 4, 255);
    // The ink row belongs to the decoder's own pool: a longjmp out of a damaged file frees it.
    JSAMPARRAY inks = cmyk ? (*c.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&c), JPOOL_IMAGE,
                                                    JDIMENSION(out.width) * 4, 1)
                           : nullptr;
    // Each row is read as RGB into the start of its RGBA row, then spread out from the end.
    while (c.output_scanline < c.output_height) {
        uint8_t* o = out.rgba.data() + size_t(c.output_scanline) * size_t(out.width) * 4;
        if (cmyk) {
            jpeg_read_scanlines(&c, inks, 1);
            for (int x = 0; x < out.width; ++x) {
                const uint8_t* k = &inks[0][size_t(x) * 4];
                for (int i = 0; i < 3; ++i) {
                    int ink = inverted ? 255 - k[i] : k[i], black = inverted ? 255 - k[3] : k[3];
                    o[4 * x + i] = uint8_t((255 - ink) * (255 - black) / 255);
                }
                o[4 * x + 3] = 255;
            }
            continue;
        }
        JSAMPROW r = o;
        jpeg_read_scanlines(&c, &r, 1);
        for (int x = out.width - 1; x >= 0; --x) {
            uint8_t red = o[3 * x], green = o[3 * x + 1], blue = o[3 * x + 2];
            o[4 * x] = red, o[4 * x + 1] = green, o[4 * x + 2] = blue, o[4 * x + 3] = 255;
        }
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    return true;
}

// ---- Colours ----------------------------------------------------------------------------------

int luma(const Colour& c) { return 299 * c[0] + 587 * c[1] + 114 * c[2]; }

Colour colour_of(const liq_color& c) {
    return {pc98::level_of(c.r).v, pc98::level_of(c.g).v, pc98::level_of(c.b).v};
}

// ---- Writing ----------------------------------------------------------------------------------

void png_sink(png_structp png, png_bytep data, size_t len) {
    auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    v->insert(v->end(), data, data + len);
}
void png_flush(png_structp) {}
[[noreturn]] void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_quiet(png_structp, png_const_charp) {}

bool write_png(std::vector<uint8_t>& out, const std::vector<std::vector<uint8_t>>& rows, int w,
               int h, int depth, const std::vector<Colour>& palette, int x, int y, int filters, int level) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    png_color plte[16];
    for (size_t i = 0; i < palette.size(); ++i)
        plte[i] = {uint8_t(palette[i][0] * 17), uint8_t(palette[i][1] * 17), uint8_t(palette[i][2] * 17)};
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, png_sink, png_flush);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), depth, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, plte, int(palette.size()));
    if (x || y) png_set_oFFs(png, info, x, y, PNG_OFFSET_PIXEL);
    png_set_compression_level(png, level);
    png_set_compression_mem_level(png, 8);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
    png_write_info(png, info);
    for (const auto& r : rows) png_write_row(png, r.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::vector<uint8_t> encode_mi3(const std::vector<uint8_t>& idx, int w, int h,
                                const std::vector<Colour>& palette, int x, int y, int level) {
    int depth = palette.size() <= 2 ? 1 : palette.size() <= 4 ? 2 : 4;
    int per = 8 / depth;
    std::vector<std::vector<uint8_t>> rows(size_t(h), std::vector<uint8_t>(size_t((w + per - 1) / per)));
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            rows[size_t(r)][size_t(c / per)] |=
                uint8_t(idx[size_t(r) * size_t(w) + size_t(c)] << (8 - depth * (c % per + 1)));
    // Unfiltered rows deflate best for dithered indices (adaptive filters came out up to 8%
    // larger on photographs and never more than a few bytes smaller).
    std::vector<uint8_t> out;
    if (!write_png(out, rows, w, h, depth, palette, x, y, PNG_FILTER_NONE, level)) fail("cannot write PNG data");
    return out;
}

namespace {

// ---- Palette ----------------------------------------------------------------------------------

struct LiqDeleter {
    void operator()(liq_attr* a) const { liq_attr_destroy(a); }
    void operator()(liq_image* i) const { liq_image_destroy(i); }
    void operator()(liq_result* r) const { liq_result_destroy(r); }
};

// Puts black first and white last (when reserved) and the others in order of brightness, and
// returns the old-to-new index map. A reserved palette always has 16 entries, black at 0 and
// white at 15 even when the picture uses neither (the player's text and window need them); the
// places between that nothing uses are black.
std::vector<int> order_palette(std::vector<Colour>& pal, bool reserve) {
    std::vector<int> order(pal.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    const Colour black{0, 0, 0}, white{15, 15, 15};
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return luma(pal[size_t(a)]) < luma(pal[size_t(b)]); });
    std::vector<int> map(pal.size());
    if (!reserve) {
        std::vector<Colour> sorted;
        for (size_t n = 0; n < order.size(); ++n) sorted.push_back(pal[size_t(order[n])]), map[size_t(order[n])] = int(n);
        pal = sorted;
        return map;
    }
    std::vector<Colour> sorted(16, black);
    sorted[15] = white;
    int at = 1;
    for (int i : order) {
        const Colour& c = pal[size_t(i)];
        if (c == black) map[size_t(i)] = 0;
        else if (c == white) map[size_t(i)] = 15;
        else {
            if (at > 14) fail("more than 14 colours besides black and white");
            sorted[size_t(at)] = c;
            map[size_t(i)] = at++;
        }
    }
    pal = sorted;
    return map;
}

// A given palette as it is written: without the reservation exactly as given; with it, black
// first, white last and the others in their order between, the places nothing uses black.
std::vector<Colour> given_palette(const std::vector<Colour>& given, bool reserve) {
    if (!reserve || given.empty()) return given;
    const Colour black{0, 0, 0}, white{15, 15, 15};
    std::vector<Colour> pal(16, black);
    pal[15] = white;
    int at = 1;
    for (const Colour& c : given) {
        if (c == black || c == white || std::find(pal.begin() + 1, pal.begin() + at, c) != pal.begin() + at) continue;
        if (at > 14)
            fail("--palette: more than 14 colours besides black and white, which colours 0 and 15 keep for "
                 "the text: give at most 14 others, or --free-colours");
        pal[size_t(at++)] = c;
    }
    return pal;
}

}  // namespace

// ---- Public -----------------------------------------------------------------------------------

std::string dither_name(Dither d) {
    switch (d) {
    case Dither::Auto: return "auto";
    case Dither::Ordered: return "ordered";
    case Dither::Diffusion: return "diffusion";
    case Dither::None: return "none";
    }
    return "?";
}

Image decode_image(const std::vector<uint8_t>& bytes, const std::string& name) {
    static const uint8_t png_sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), png_sig, 8) == 0) return decode_png(bytes, name);
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
        Image out;
        JpegError err{};
        if (!jpeg_read(bytes, out, err)) fail(name + ": damaged JPEG file (" + err.message + ")");
        return out;
    }
    if (bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 && std::memcmp(bytes.data() + 8, "WEBP", 4) == 0) {
        int w = 0, h = 0;
        if (!WebPGetInfo(bytes.data(), bytes.size(), &w, &h)) fail(name + ": damaged WebP file");
        if (uint64_t(w) * uint64_t(h) > 100'000'000) fail(name + ": larger than 100 million pixels");
        Image out;
        out.width = w;
        out.height = h;
        out.rgba.resize(size_t(w) * size_t(h) * 4);
        if (!WebPDecodeRGBAInto(bytes.data(), bytes.size(), out.rgba.data(), out.rgba.size(), w * 4))
            fail(name + ": damaged WebP file");
        return out;
    }
    fail(name + ": neither a PNG, a JPEG nor a WebP file");
}

Image read_image(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::string why;
    if (!files::read_bounded(path, kMaxInputBytes, bytes, why)) fail(files::printable(path, 200) + ": cannot open: " + why);
    return decode_image(bytes, files::printable(path, 200));
}

std::vector<Colour> parse_palette(const std::string& arg) {
    std::vector<uint8_t> bytes;
    std::string why;
    bool file = files::read_bounded(arg, kMaxInputBytes, bytes, why);
    if (!file && why != "no such file") fail(files::printable(arg, 200) + ": cannot open: " + why);
    if (file) {
        pc98::DecodedPicture pic;
        if (!pc98::decode_mi3(bytes, pic))
            fail(arg + ": not an MI3 file (an indexed PNG of at most 16 colours within 640 x 400)");
        std::vector<Colour> pal;
        for (int i = 0; i < pic.colours; ++i)
            pal.push_back({pic.palette[size_t(i)].r.v, pic.palette[size_t(i)].g.v, pic.palette[size_t(i)].b.v});
        return pal;
    }
    return parse_palette_list(arg, "--palette");
}

std::vector<Colour> parse_palette_list(const std::string& arg, const std::string& option) {
    std::vector<Colour> pal;
    size_t at = 0;
    while (at <= arg.size()) {
        size_t end = arg.find(',', at);
        std::string item = arg.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (item.size() != 3 || item.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            fail(option + ": \"" + item + "\" is not a colour of three hex levels such as F80");
        Colour c;
        for (int k = 0; k < 3; ++k) c[size_t(k)] = uint8_t(std::stoi(item.substr(size_t(k), 1), nullptr, 16));
        pal.push_back(c);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    if (pal.empty() || pal.size() > 16) fail(option + ": give 1 to 16 colours");
    return pal;
}

namespace {

// A picture whose colours all lie on the levels and fit the palette (with black and white in
// their places when they are kept) is written as it is.
bool exact_picture(const std::vector<uint8_t>& rgb, bool reserve, std::vector<Colour>& pal,
                   std::vector<uint8_t>& idx) {
    std::vector<int> slot(4096, -1);
    std::vector<Colour> found;
    std::vector<uint16_t> code(rgb.size() / 3);
    for (size_t i = 0; i < code.size(); ++i) {
        const uint8_t* p = &rgb[3 * i];
        if (p[0] % 17 || p[1] % 17 || p[2] % 17) return false;
        uint16_t k = uint16_t(p[0] / 17 << 8 | p[1] / 17 << 4 | p[2] / 17);
        code[i] = k;
        if (slot[k] < 0) {
            if (found.size() == 16) return false;
            slot[k] = int(found.size());
            found.push_back({uint8_t(p[0] / 17), uint8_t(p[1] / 17), uint8_t(p[2] / 17)});
        }
    }
    if (reserve) {
        size_t others = 0;
        for (const Colour& c : found) others += c != Colour{0, 0, 0} && c != Colour{15, 15, 15};
        if (others > 14) return false;
    }
    pal = found;
    std::vector<int> map = order_palette(pal, reserve);
    idx.resize(code.size());
    for (size_t i = 0; i < code.size(); ++i) idx[i] = uint8_t(map[size_t(slot[code[i]])]);
    return true;
}

// libimagequant's view of one source picture: the palette it chooses (at most max colours on the
// levels, black and white among them when they are kept, or exactly the given colours, as
// given_palette writes them), and its error-diffusion remap. An importance map (a weight a pixel)
// makes some pixels count more in the choice of colours.
class Quantiser {
public:
    // speed: libimagequant's, 1 (slow, most refined) to 10.
    Quantiser(const std::vector<uint8_t>& rgb, int w, int h, int max, bool reserve,
              const std::vector<Colour>& given, int speed, const std::vector<uint8_t>& importance = {})
        : w_(w), h_(h), rgba_(size_t(w) * size_t(h) * 4, 255), reserve_(reserve), given_(given),
          importance_(importance) {
        for (size_t i = 0, n = size_t(w) * size_t(h); i < n; ++i) std::memcpy(&rgba_[4 * i], &rgb[3 * i], 3);
        for (const Colour& c : given_)
            if (std::find(fixed_.begin(), fixed_.end(), c) == fixed_.end()) fixed_.push_back(c);
        if (given_.empty() && reserve) fixed_ = {{0, 0, 0}, {15, 15, 15}};
        // libimagequant parallelises with OpenMP, whose idle workers spin and then compete with
        // the dither's own threads; one picture quantises fast enough on one thread.
        omp_set_num_threads(1);
        attr_.reset(liq_attr_create());
        liq_set_max_colors(attr_.get(), given.empty() ? max : std::max(2, int(fixed_.size())));
        liq_set_min_posterization(attr_.get(), 4);  // every component on one of the 16 levels
        liq_set_speed(attr_.get(), speed);
        Fresh f = fresh();
        palette_ = take_palette(f.result.get(), nullptr);
    }

    const std::vector<Colour>& palette() const { return palette_; }

    // Error diffusion at a strength in percent, with the palette it ends up with (the remap
    // refines it). Each remap starts afresh: libimagequant's image and result change with use
    // (a second remap lacks the first one's map of edges and noise, and a result whose palette
    // has been read refines worse), which would make the outcome depend on the order of tries.
    std::vector<uint8_t> remap(int strength, std::vector<Colour>& pal) const {
        Fresh f = fresh();
        liq_set_dithering_level(f.result.get(), float(strength) / 100.0f);
        std::vector<uint8_t> idx(rgba_.size() / 4);
        if (liq_write_remapped_image(f.result.get(), f.image.get(), idx.data(), idx.size()) != LIQ_OK)
            fail("cannot remap the picture");
        std::vector<int> map;
        pal = take_palette(f.result.get(), &map);
        for (uint8_t& v : idx) v = uint8_t(map[v]);
        return idx;
    }

private:
    // Each has its own copy of the settings, so that remaps may run on several threads at once.
    struct Fresh {
        std::unique_ptr<liq_attr, LiqDeleter> attr;
        std::unique_ptr<liq_image, LiqDeleter> image;
        std::unique_ptr<liq_result, LiqDeleter> result;
    };
    Fresh fresh() const {
        Fresh f;
        f.attr.reset(liq_attr_copy(attr_.get()));
        if (!f.attr) fail("cannot quantise the picture");
        f.image.reset(liq_image_create_rgba(f.attr.get(), rgba_.data(), w_, h_, 0));
        if (!f.image) fail("cannot quantise the picture");
        for (const Colour& c : fixed_)
            liq_image_add_fixed_color(f.image.get(), liq_color{uint8_t(c[0] * 17), uint8_t(c[1] * 17), uint8_t(c[2] * 17), 255});
        if (!importance_.empty() &&
            liq_image_set_importance_map(f.image.get(), const_cast<uint8_t*>(importance_.data()), importance_.size(),
                                         LIQ_COPY_PIXELS) != LIQ_OK)
            fail("cannot quantise the picture");
        liq_result* raw = nullptr;
        if (liq_image_quantize(f.image.get(), f.attr.get(), &raw) != LIQ_OK) fail("cannot quantise the picture");
        f.result.reset(raw);
        return f;
    }

    // The palette in its fixed order (the given one as it is), and libimagequant's index to it.
    std::vector<Colour> take_palette(liq_result* result, std::vector<int>* map) const {
        const liq_palette* lp = liq_get_palette(result);
        std::vector<Colour> raw, pal;
        for (unsigned i = 0; i < lp->count; ++i) raw.push_back(colour_of(lp->entries[i]));
        if (!given_.empty()) pal = given_;
        else {
            for (const Colour& c : raw)
                if (std::find(pal.begin(), pal.end(), c) == pal.end()) pal.push_back(c);
            order_palette(pal, reserve_);
        }
        if (map)
            for (const Colour& c : raw) {
                // Padding entries are black too: the first match is the one in use.
                auto it = std::find(pal.begin(), pal.end(), c);
                map->push_back(it == pal.end() ? 0 : int(it - pal.begin()));
            }
        return pal;
    }

    int w_, h_;
    std::vector<uint8_t> rgba_;
    bool reserve_;
    std::vector<Colour> given_, fixed_;
    std::vector<uint8_t> importance_;
    std::unique_ptr<liq_attr, LiqDeleter> attr_;
    std::vector<Colour> palette_;
};

// Black at index 0 and white at index 15, when kept, are used only where the picture is near
// them.
Mapping mapping_of(const std::vector<Colour>& pal, bool reserve) {
    Mapping m{pal, std::vector<bool>(pal.size(), false)};
    if (reserve && pal.size() == 16) {
        m.near_only[0] = pal[0] == Colour{0, 0, 0};
        m.near_only[15] = pal[15] == Colour{15, 15, 15};
    }
    return m;
}

// What is optimised: the PSNR after a slight blur (quality.h), which is what the eye sees once
// neighbouring dots mix: it punishes the steps of a gradient drawn without a dither and the
// patterns of far-apart colours a coarse dither leaves, and forgives the fine grain of a good
// one. SSIM on luminance only breaks near ties (0.01 of it counts as 0.02 dB): weighed more, it
// prefers weak dithers that leave gradients in visible steps.
double score(const Quality& q) { return q.psnr + 2.0 * q.ssim; }

struct Candidate {
    Dither dither = Dither::None;
    int strength = 0;
    std::vector<uint8_t> idx;
    std::vector<Colour> pal;
    size_t bytes = 0;         // the file's size, or a size above the limit when it does not fit
    bool fits = false;
    bool grid = false;        // a regular pattern that shows on a smooth dark area
    Quality quality;
    double score = -1e9;
};

// Whether an ordered dither shows as a grid: 8 x 8 tiles over smooth dark parts of the picture
// that repeat the same pattern of colours far enough apart in brightness for the eye to see them
// as a regular mesh (dark colours a level apart differ far more, to the eye, than light ones).
// Error diffusion's grain does not repeat; a pattern over a light or busy area does not show.
bool shows_grid(const std::vector<uint8_t>& src, const std::vector<uint8_t>& idx, const std::vector<Colour>& pal,
                int w, int h) {
    auto lum = [](const uint8_t* p) { return (299 * p[0] + 587 * p[1] + 114 * p[2]) / 1000.0; };
    std::vector<double> pal_lum;
    for (const Colour& c : pal) {
        const uint8_t p[3] = {uint8_t(c[0] * 17), uint8_t(c[1] * 17), uint8_t(c[2] * 17)};
        pal_lum.push_back(lum(p));
    }
    const int tw = w / 8, th = h / 8;
    long shown = 0;
    for (int ty = 0; ty + 1 < th; ++ty)
        for (int tx = 0; tx + 1 < tw; ++tx) {
            double sum = 0, sq = 0, lo = 1e9, hi = -1e9, mean_out = 0;
            int same_right = 0, same_below = 0;
            for (int y = ty * 8; y < ty * 8 + 8; ++y)
                for (int x = tx * 8; x < tx * 8 + 8; ++x) {
                    const size_t i = size_t(y) * size_t(w) + size_t(x);
                    const double l = lum(&src[3 * i]);
                    sum += l, sq += l * l;
                    const double o = pal_lum[idx[i]];
                    lo = std::min(lo, o), hi = std::max(hi, o), mean_out += o;
                    same_right += idx[i] == idx[i + 8];
                    same_below += idx[i] == idx[i + 8 * size_t(w)];
                }
            const double mean = sum / 64, var = sq / 64 - mean * mean;
            mean_out /= 64;
            const bool smooth = var < 16, dark = mean_out < 110, patterned = hi > lo;
            const bool repeats = same_right >= 48 && same_below >= 48;
            const bool visible = (hi - lo) / (mean_out + 20) >= 0.2;
            shown += smooth && dark && patterned && repeats && visible;
        }
    return shown >= 16 && shown * 64 * 50 >= long(w) * h;  // at least 2% of the picture
}

// Runs the tasks on up to as many threads as the machine has cores (8 at most), and rethrows
// the first failure. libimagequant's OpenMP is kept to one thread in each: the tasks are the
// parallelism.
void run_parallel(std::vector<std::function<void()>>& tasks) {
    if (tasks.empty()) return;
    const size_t threads = std::min<size_t>(tasks.size(), std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8));
    std::atomic<size_t> next{0};
    std::mutex failed_lock;
    std::exception_ptr failed;
    auto work = [&] {
        omp_set_num_threads(1);
        for (size_t i; (i = next++) < tasks.size();) {
            try {
                tasks[i]();
            } catch (...) {
                std::lock_guard<std::mutex> g(failed_lock);
                if (!failed) failed = std::current_exception();
            }
        }
    };
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
    if (failed) std::rethrow_exception(failed);
}

// One source picture at one size: its palette, and the methods tried on it. attempt() may run
// on several threads at once.
class Trial {
public:
    // ref: the original picture at this size (src may be a smoothed one).
    Trial(const std::vector<uint8_t>& src, int w, int h, const std::vector<uint8_t>& importance, int colours,
          const Options& opt, const std::vector<Colour>& given, const Reference& ref)
        : src_(src), w_(w), h_(h), opt_(opt), reserve_(opt.reserve_black_white),
          q_(src, w, h, colours, reserve_, given, 4, importance), ref_(ref) {}

    // Converts with a method and strength. The size is first told by a quick deflate, and only
    // near the limit by the smallest.
    Candidate attempt(Dither d, int strength) const {
        Candidate c;
        c.dither = d;
        c.strength = d == Dither::None ? 0 : strength;
        c.pal = q_.palette();
        if (d == Dither::Diffusion) c.idx = q_.remap(strength, c.pal);
        else c.idx = ordered_dither(src_, w_, h_, mapping_of(c.pal, reserve_), c.strength, 1);
        // The diffusion does not know which entries are near-only, and the dither's plans, made
        // per 6-bit colour, can miss at the edges of where they are near.
        keep_near_only_near(src_, mapping_of(c.pal, reserve_), c.idx);
        c.bytes = encode_mi3(c.idx, w_, h_, c.pal, opt_.x, opt_.y, 6).size();
        // zlib's smallest level saves a percent or two on this: only a file just over the limit
        // might fit with it.
        if (c.bytes > kMaxFileBytes && c.bytes <= kMaxFileBytes * 105 / 100)
            c.bytes = std::min(c.bytes, encode_mi3(c.idx, w_, h_, c.pal, opt_.x, opt_.y).size());
        c.fits = c.bytes <= kMaxFileBytes;
        if (!c.fits) return c;
        c.quality = ref_.compare(rgb_of_indices(c.idx, c.pal));
        c.score = score(c.quality);
        if (d == Dither::Ordered) c.grid = shows_grid(src_, c.idx, c.pal, w_, h_);
        return c;
    }

private:
    const std::vector<uint8_t>& src_;
    int w_, h_;
    const Options& opt_;
    bool reserve_;
    Quantiser q_;
    const Reference& ref_;
};

// What the search ranks by: the score, with a grid on a smooth dark area counted as worse than
// anything without one.
double rank(const Candidate& c) { return c.fits ? c.score - (c.grid ? 1000 : 0) : -1e18; }

// The strengths of a method, searched: first on a preview at half the size, every 10%, for the
// strength that looks best there among those whose file would fit at full size (told by the
// preview's sizes against the undithered picture's at both sizes); then on the picture itself
// from that strength to the best fitting one nearby, in steps of 5%, both methods at once and
// each step's neighbours side by side, and further steps the way the best went. Remembers every
// attempt.
class Search {
public:
    // plain_bytes: the undithered picture's file at full size.
    Search(const Trial& full, const Trial* preview, size_t plain_bytes)
        : full_(full), preview_(preview), plain_bytes_(plain_bytes) {}

    void run(const std::vector<Dither>& methods) {
        std::map<Dither, int> start;
        for (Dither d : methods) start[d] = 100;
        if (preview_) {
            std::vector<std::pair<Dither, int>> grid{{Dither::None, 0}};
            for (Dither d : methods)
                for (int s = 10; s <= 100; s += 10) grid.push_back({d, s});
            std::vector<Candidate> seen(grid.size());
            std::vector<std::function<void()>> tasks;
            for (size_t i = 0; i < grid.size(); ++i)
                tasks.push_back([&, i] { seen[i] = preview_->attempt(grid[i].first, grid[i].second); });
            run_parallel(tasks);
            // The full picture's file, as the preview's to the undithered preview's.
            const double scale = double(plain_bytes_) / double(std::max<size_t>(seen[0].bytes, 1));
            auto would_fit = [&](const Candidate& c) { return double(c.bytes) * scale <= double(kMaxFileBytes); };
            for (Dither d : methods) {
                double best = -1e18;
                bool any_fits = false;
                for (size_t i = 1; i < grid.size(); ++i)
                    if (grid[i].first == d && would_fit(seen[i])) any_fits = true;
                for (size_t i = 1; i < grid.size(); ++i) {
                    if (grid[i].first != d || (any_fits && !would_fit(seen[i]))) continue;
                    // Where nothing would fit, from the weakest.
                    const double r = any_fits ? rank(seen[i]) : -grid[i].second;
                    if (r > best) best = r, start[d] = grid[i].second;
                }
            }
        }
        // Climb: each round tries the unseen neighbours of each method's best so far, and two
        // steps more the way it last moved; a method whose best fits nothing yet goes down
        // towards what fits.
        std::map<Dither, int> centre = start, before = start;
        for (int round = 0; round < 24; ++round) {
            std::vector<std::pair<Dither, int>> want;
            for (Dither d : methods) {
                const int c = centre[d];
                const int way = c < before[d] ? -5 : c > before[d] ? 5 : 0;
                std::vector<int> near{c, c - 5, c + 5};
                if (way) near.insert(near.end(), {c + 2 * way, c + 3 * way});
                for (int s : near)
                    if (s >= 5 && s <= 100 && !tried_.count({d, s})) want.push_back({d, s});
                // The undithered file near the limit: a dithered one near the start may well not fit.
                const bool near_limit = plain_bytes_ > kMaxFileBytes * 85 / 100;
                if (!best_fitting(d) && (!tried_.empty() || near_limit)) {
                    // Nothing fits yet: try the strengths below all at once (8 at most, spread
                    // out, the weakest among them).
                    std::vector<int> below;
                    for (int s = 5; s < c - 5; s += 5)
                        if (!tried_.count({d, s})) below.push_back(s);
                    const size_t n = std::min<size_t>(below.size(), 8);
                    for (size_t k = 0; k < n; ++k) want.push_back({d, below[k * below.size() / n]});
                }
            }
            std::sort(want.begin(), want.end());
            want.erase(std::unique(want.begin(), want.end()), want.end());
            if (want.empty()) break;
            std::vector<Candidate> got(want.size());
            std::vector<std::function<void()>> tasks;
            for (size_t i = 0; i < want.size(); ++i)
                tasks.push_back([&, i] { got[i] = full_.attempt(want[i].first, want[i].second); });
            run_parallel(tasks);
            for (size_t i = 0; i < want.size(); ++i) tried_[want[i]] = std::move(got[i]);
            before = centre;
            for (Dither d : methods) {
                const Candidate* b = best_fitting(d);
                if (b) centre[d] = b->strength;
                else {
                    // The lowest strength tried that does not fit: look below it.
                    int lowest = 100;
                    for (const auto& [key, c] : tried_)
                        if (key.first == d) lowest = std::min(lowest, key.second);
                    centre[d] = lowest;
                }
            }
        }
    }

    const Candidate* best_fitting(Dither d) const {
        const Candidate* best = nullptr;
        for (const auto& [key, c] : tried_)
            if (key.first == d && c.fits && (!best || rank(c) > rank(*best))) best = &c;
        return best;
    }

    std::map<std::pair<Dither, int>, Candidate> tried_;

private:
    const Trial& full_;
    const Trial* preview_;
    size_t plain_bytes_;
};

// Half the size, each pixel the mean of four: what the preview search looks at.
std::vector<uint8_t> half_size(const std::vector<uint8_t>& src, int w, int h, int channels) {
    const int hw = w / 2, hh = h / 2;
    std::vector<uint8_t> out(size_t(hw) * size_t(hh) * size_t(channels));
    for (int y = 0; y < hh; ++y)
        for (int x = 0; x < hw; ++x)
            for (int c = 0; c < channels; ++c) {
                auto at = [&](int xx, int yy) { return int(src[(size_t(yy) * size_t(w) + size_t(xx)) * size_t(channels) + size_t(c)]); };
                const int sum = at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1);
                out[(size_t(y) * size_t(hw) + size_t(x)) * size_t(channels) + size_t(c)] = uint8_t((sum + 2) / 4);
            }
    return out;
}

std::string method_text(Dither d, int strength) {
    return d == Dither::None ? "no dither" : dither_name(d) + " dither at " + num(strength) + "%";
}

int colours_in_use(const std::vector<uint8_t>& idx, const std::vector<Colour>& pal) {
    std::vector<bool> used(pal.size(), false);
    for (uint8_t v : idx) used[v] = true;
    std::set<Colour> distinct;
    for (size_t i = 0; i < pal.size(); ++i)
        if (used[i]) distinct.insert(pal[i]);
    return int(distinct.size());
}

// Converts opaque RGB (w x h, placed at opt.x, opt.y), its palette weighted by importance.
Result convert_rgb(const std::vector<uint8_t>& rgb, int w, int h, const std::vector<uint8_t>& importance,
                   const Options& opt) {
    const bool given = !opt.palette.empty();
    const std::vector<Colour> given_pal = given_palette(opt.palette, opt.reserve_black_white);
    auto finish = [&](Candidate& c, float smoothing) {
        Result r;
        r.dither = c.dither;
        r.strength = c.strength;
        r.colours = colours_in_use(c.idx, c.pal);
        r.smoothing = smoothing;
        r.ssim = c.quality.ssim;
        r.psnr = c.quality.psnr;
        r.x = opt.x, r.y = opt.y, r.width = w, r.height = h;
        r.file = encode_mi3(c.idx, w, h, c.pal, opt.x, opt.y);
        // The quick level told that it fits; in the rare case the smallest level does worse on
        // it, the quick level's file is the one.
        if (r.file.size() > kMaxFileBytes) r.file = encode_mi3(c.idx, w, h, c.pal, opt.x, opt.y, 6);
        r.palette = std::move(c.pal);
        r.indices = std::move(c.idx);
        return r;
    };

    if (!given) {
        std::vector<Colour> pal;
        std::vector<uint8_t> idx;
        if (exact_picture(rgb, opt.reserve_black_white, pal, idx)) {
            Candidate c;
            c.idx = std::move(idx);
            c.pal = std::move(pal);
            if (encode_mi3(c.idx, w, h, c.pal, opt.x, opt.y).size() <= kMaxFileBytes) {
                c.quality = Reference(rgb, w, h).compare(rgb_of_indices(c.idx, c.pal));
                Result r = finish(c, 0);
                r.exact = true;
                return r;
            }
        }
    }

    // One source picture: its palette and the undithered try (prepared, which the smoothing
    // steps do several at once), then the methods the options allow.
    struct Outcome {
        std::optional<Candidate> best;
        size_t smallest = SIZE_MAX;
    };
    struct Prepared {
        std::unique_ptr<std::vector<uint8_t>> smoothed;  // the source, unless it is the picture
        std::unique_ptr<Trial> full;
        Candidate first;
    };
    const Reference ref(rgb, w, h);
    const bool search = opt.dither == Dither::Auto;
    auto prepare = [&](std::unique_ptr<std::vector<uint8_t>> smoothed, int colours) {
        Prepared p;
        p.smoothed = std::move(smoothed);
        const std::vector<uint8_t>& src = p.smoothed ? *p.smoothed : rgb;
        p.full = std::make_unique<Trial>(src, w, h, importance, colours, opt, given_pal, ref);
        p.first = p.full->attempt(search ? Dither::None : opt.dither, opt.strength);
        return p;
    };
    // The preview's original, made when first needed and kept for the smoothed tries.
    std::optional<Reference> preview_ref;
    std::vector<uint8_t> preview_rgb, preview_importance;
    auto run = [&](Prepared& p, int colours) {
        Outcome out;
        const std::vector<uint8_t>& src = p.smoothed ? *p.smoothed : rgb;
        out.smallest = p.first.bytes;
        if (p.first.fits) out.best = std::move(p.first);
        // Nothing dithered is smaller than the undithered picture.
        if (!search || !out.best) return out;
        std::optional<Trial> preview;
        std::vector<uint8_t> small;
        if (w >= 64 && h >= 64) {
            if (!preview_ref) {
                preview_rgb = half_size(rgb, w, h, 3);
                if (!importance.empty()) preview_importance = half_size(importance, w, h, 1);
                preview_ref.emplace(preview_rgb, w / 2, h / 2);
            }
            small = &src == &rgb ? preview_rgb : half_size(src, w, h, 3);
            preview.emplace(small, w / 2, h / 2, preview_importance, colours, opt, given_pal, *preview_ref);
        }
        Search s(*p.full, preview ? &*preview : nullptr, out.smallest);
        s.run({Dither::Diffusion, Dither::Ordered});
        for (auto& [key, c] : s.tried_) {
            out.smallest = std::min(out.smallest, c.bytes);
            if (c.fits && rank(c) > rank(*out.best)) out.best = std::move(c);
        }
        return out;
    };

    Prepared unsmoothed = prepare(nullptr, 16);
    Outcome first = run(unsmoothed, 16);
    if (first.best) return finish(*first.best, 0);
    const size_t plain = first.smallest;

    // Nothing fits: smooth away the fine detail that costs bytes, then use fewer colours. The
    // steps are prepared a few at once and taken in order: the first that fits is the one.
    const bool may_simplify = opt.simplify && (opt.dither == Dither::Auto || opt.dither == Dither::None ||
                                                opt.strength == 0);
    struct Step { float sigma; int colours; };
    static const Step kSteps[] = {{0.5f, 16}, {0.7f, 16}, {1.0f, 16}, {1.4f, 16}, {2.0f, 16},
                                  {2.0f, 12}, {2.0f, 8},  {3.0f, 8},  {3.0f, 4}};
    std::vector<Step> steps;
    for (const Step& st : kSteps)
        if (!given || st.colours == 16) steps.push_back(st);
    constexpr size_t kAtOnce = 4;
    size_t smallest = plain;
    std::string tried;
    if (may_simplify) {
        for (size_t from = 0; from < steps.size(); from += kAtOnce) {
            const size_t n = std::min(kAtOnce, steps.size() - from);
            std::vector<Prepared> ready(n);
            std::vector<std::function<void()>> tasks;
            for (size_t k = 0; k < n; ++k)
                tasks.push_back([&, k] {
                    const Step& st = steps[from + k];
                    auto src = std::make_unique<std::vector<uint8_t>>(rgb.size());
                    for (int c = 0; c < 3; ++c) {
                        std::vector<float> plane(size_t(w) * size_t(h));
                        for (size_t i = 0; i < plane.size(); ++i) plane[i] = rgb[3 * i + size_t(c)];
                        gaussian_blur(plane, w, h, st.sigma);
                        for (size_t i = 0; i < plane.size(); ++i)
                            (*src)[3 * i + size_t(c)] = uint8_t(std::clamp(int(plane[i] + 0.5f), 0, 255));
                    }
                    ready[k] = prepare(std::move(src), st.colours);
                });
            run_parallel(tasks);
            for (size_t k = 0; k < n; ++k) {
                Outcome s = run(ready[k], steps[from + k].colours);
                if (s.best) return finish(*s.best, steps[from + k].sigma);
                smallest = std::min(smallest, s.smallest);
            }
        }
        const Step& last = steps.back();
        tried = ", and " + num(long(smallest)) + " bytes at the least after smoothing (up to " +
                std::to_string(last.sigma).substr(0, 3) + " pixels)" +
                (given ? "" : " and with as few as " + num(last.colours) + " colours");
    }

    std::string how = opt.dither == Dither::Auto ? "without dithering"
                                                 : "with " + method_text(opt.dither, opt.strength);
    std::vector<std::string> advice;
    if (opt.dither == Dither::Ordered || opt.dither == Dither::Diffusion) {
        if (opt.strength > 0) advice.push_back("a lower --strength");
        if (opt.dither != Dither::Ordered) advice.push_back("--dither ordered");
        advice.push_back("no --dither (the automatic choice searches for a fit)");
    } else if (!opt.simplify) {
        advice.push_back("without --no-simplify, so that quen-pic may smooth the picture");
    }
    advice.push_back(opt.x || opt.y || w < kScreenW || h < kScreenH
                         ? "a smaller part or size of the picture"
                         : "a smaller part of the picture, placed with --at (and --scale)");
    std::string list;
    for (size_t i = 0; i < advice.size(); ++i)
        list += (i == 0 ? "" : i + 1 == advice.size() ? " or " : ", ") + advice[i];
    fail("the picture came out at " + num(long(plain)) + " bytes " + how + tried +
         ": more than the 64000 the player loads; try " + list);
}

}  // namespace

Result convert(const Scene& scene, const Options& opt) {
    const size_t n = size_t(scene.picture.width) * size_t(scene.picture.height);
    std::vector<uint8_t> rgb(n * 3);
    for (size_t i = 0; i < n; ++i) std::memcpy(&rgb[3 * i], &scene.picture.rgba[4 * i], 3);
    Result r = convert_rgb(rgb, scene.picture.width, scene.picture.height, scene.importance, opt);
    if (!opt.layers.empty())
        r.note = ", " + num(long(opt.layers.size())) + (opt.layers.size() == 1 ? " layer" : " layers");
    r.note += flattened_text(scene);
    return r;
}

Result convert(const Image& in, const Options& opt) {
    Scene scene;
    scene.picture = in;
    scene.transparent = false;
    const Colour under = opt.background.value_or(Colour{0, 0, 0});
    for (size_t i = 0; i < in.rgba.size(); i += 4) {
        const int a = in.rgba[i + 3];
        if (a == 255) continue;
        scene.transparent = true;
        for (size_t c = 0; c < 3; ++c)
            scene.picture.rgba[i + c] = uint8_t((in.rgba[i + c] * a + under[c] * 17 * (255 - a) + 127) / 255);
        scene.picture.rgba[i + 3] = 255;
    }
    scene.background = under;
    return convert(scene, opt);
}

Result convert_inset(const Scene& scene, const Image& inset_image, const Options& opt) {
    Image changed;
    int bx = 0, by = 0;
    inset_change(scene, inset_image, opt, changed, bx, by);
    // The scene as its own picture would be written, then the changed part in its colours and
    // with its method, so that what does not change keeps the scene's very pixels.
    const Result whole = convert(scene, opt);
    const int w = changed.width, h = changed.height;
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    for (size_t i = 0, n = size_t(w) * size_t(h); i < n; ++i) std::memcpy(&rgb[3 * i], &changed.rgba[4 * i], 3);
    const std::vector<Colour>& pal = whole.palette;
    std::vector<uint8_t> idx;
    if (whole.dither == Dither::Diffusion && !whole.exact) {
        Quantiser q(rgb, w, h, 16, false, pal, 4);
        std::vector<Colour> got = pal;
        idx = q.remap(whole.strength, got);
    } else {
        idx = ordered_dither(rgb, w, h, mapping_of(pal, opt.reserve_black_white), whole.exact ? 0 : whole.strength, 0,
                             bx - whole.x, by - whole.y);
    }
    keep_near_only_near(rgb, mapping_of(pal, opt.reserve_black_white), idx);
    const int sx = bx - whole.x, sy = by - whole.y;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            if (changed.rgba[4 * i + 3] == 0)
                idx[i] = whole.indices[size_t(sy + y) * size_t(whole.width) + size_t(sx + x)];
        }
    Result r;
    r.dither = whole.exact ? Dither::None : whole.dither;
    r.strength = whole.exact ? 0 : whole.strength;
    r.x = bx, r.y = by, r.width = w, r.height = h;
    r.file = encode_mi3(idx, w, h, pal, bx, by);
    if (r.file.size() > kMaxFileBytes)
        fail("the inset came out at " + num(long(r.file.size())) + " bytes, more than the 64000 the player loads: "
             "change a smaller part of the scene");
    r.colours = colours_in_use(idx, pal);
    r.palette = pal;
    r.indices = std::move(idx);
    r.note = ", the change " + opt.inset->file + " makes on " + opt.inset->on + ", in the scene's colours";
    return r;
}

std::string describe(const Image&, const Options&, const Result& r) {
    std::string s = num(r.width) + " x " + num(r.height) + " at " + num(r.x) + "," + num(r.y) + ", ";
    const std::string colours = num(r.colours) + (r.colours == 1 ? " colour" : " colours");
    if (r.exact) s += "its own " + colours + " exactly";
    else s += method_text(r.dither, r.strength) + ", " + colours;
    if (r.smoothing > 0) {
        char b[64];
        std::snprintf(b, sizeof b, ", smoothed %.1f px to fit", double(r.smoothing));
        s += b;
    }
    return s + r.note + ", " + num(long(r.file.size())) + " bytes";
}

}  // namespace quenpic
