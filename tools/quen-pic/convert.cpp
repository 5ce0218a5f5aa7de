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
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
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
               int h, int depth, const std::vector<Colour>& palette, int x, int y, int filters) {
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
    png_set_compression_level(png, 9);
    png_set_compression_mem_level(png, 9);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
    png_write_info(png, info);
    for (const auto& r : rows) png_write_row(png, r.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::vector<uint8_t> encode_mi3(const std::vector<uint8_t>& idx, int w, int h,
                                const std::vector<Colour>& palette, int x, int y) {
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
    if (!write_png(out, rows, w, h, depth, palette, x, y, PNG_FILTER_NONE)) fail("cannot write PNG data");
    return out;
}

namespace {

// ---- Palette ----------------------------------------------------------------------------------

struct LiqDeleter {
    void operator()(liq_attr* a) const { liq_attr_destroy(a); }
    void operator()(liq_image* i) const { liq_image_destroy(i); }
    void operator()(liq_result* r) const { liq_result_destroy(r); }
};

// Puts black first and white last (when reserved) and the others in order of brightness, pads a
// reserved palette to 16 entries, and returns the old-to-new index map.
std::vector<int> order_palette(std::vector<Colour>& pal, bool reserve) {
    std::vector<int> order(pal.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    const Colour black{0, 0, 0}, white{15, 15, 15};
    auto rank = [&](int i) {
        if (reserve && pal[size_t(i)] == black) return -1;
        if (reserve && pal[size_t(i)] == white) return 1 << 30;
        return luma(pal[size_t(i)]);
    };
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return rank(a) < rank(b); });
    std::vector<Colour> sorted;
    for (int i : order) sorted.push_back(pal[size_t(i)]);
    std::vector<int> map(pal.size());
    for (size_t n = 0; n < order.size(); ++n) map[size_t(order[n])] = int(n);
    if (reserve && sorted.size() < 16) {
        // White moves to index 15; the gap is filled with black entries nothing uses.
        bool has_white = sorted.back() == white;
        size_t last = sorted.size() - 1;
        if (has_white) sorted.pop_back();
        while (sorted.size() < 16) sorted.push_back(black);
        if (has_white) {
            sorted[15] = white;
            for (int& v : map)
                if (size_t(v) == last) v = 15;
        }
    }
    pal = sorted;
    return map;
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

namespace {

Image resized(const Image& in, int nw, int nh) {
    if (nw == in.width && nh == in.height) return in;
    Image scaled;
    scaled.width = nw;
    scaled.height = nh;
    scaled.rgba.resize(size_t(nw) * size_t(nh) * 4);
    if (!stbir_resize_uint8_srgb(in.rgba.data(), in.width, in.height, 0, scaled.rgba.data(), nw, nh, 0,
                                 4, 3, 0))
        fail("cannot scale the picture");
    return scaled;
}

}  // namespace

Image arrange(const Image& in, Options& opt) {
    if (in.width <= 0 || in.height <= 0) fail("the picture is empty");
    if (opt.geometry == Geometry::AsIs) {
        const bool scaled = opt.scale > 0 || (opt.box_w > 0 && opt.box_h > 0);
        Image out = in;
        if (scaled) {
            double k = opt.scale > 0 ? opt.scale / 100.0
                                     : std::min(double(opt.box_w) / in.width, double(opt.box_h) / in.height);
            int nw = std::max(1, int(std::lround(in.width * k))), nh = std::max(1, int(std::lround(in.height * k)));
            if (opt.box_w > 0) nw = std::min(nw, opt.box_w), nh = std::min(nh, opt.box_h);
            if (nw > kScreenW || nh > kScreenH)
                fail("scaled, the picture is " + num(nw) + " x " + num(nh) +
                     ", larger than the screen (640 x 400): give a smaller --scale");
            out = resized(in, nw, nh);
        }
        if (opt.x < 0 || opt.y < 0 || opt.x + out.width > kScreenW || opt.y + out.height > kScreenH) {
            std::string advice = opt.x || opt.y ? "place it further up or left with --at" : "";
            if (scaled) advice += ", or give a smaller --scale";
            else
                advice += std::string(advice.empty() ? "use --fit or --crop to scale it to the screen, or " : ", or ") +
                          "make it smaller with --scale";
            fail(std::string(scaled ? "scaled, " : "") + "the picture is " + num(out.width) + " x " +
                 num(out.height) + ", which does not fit in 640 x 400 at " + num(opt.x) + "," + num(opt.y) +
                 ": " + advice);
        }
        return out;
    }
    double sx = double(kScreenW) / in.width, sy = double(kScreenH) / in.height;
    double s = opt.geometry == Geometry::Fit ? std::min(sx, sy) : std::max(sx, sy);
    int nw = std::max(1, int(std::lround(in.width * s))), nh = std::max(1, int(std::lround(in.height * s)));
    if (opt.geometry == Geometry::Fit) nw = std::min(nw, kScreenW), nh = std::min(nh, kScreenH);
    else nw = std::max(nw, kScreenW), nh = std::max(nh, kScreenH);
    Image scaled = resized(in, nw, nh);
    // Fit: centred on black; Crop: the middle of the scaled picture.
    Image out;
    out.width = kScreenW;
    out.height = kScreenH;
    out.rgba.assign(size_t(kScreenW) * kScreenH * 4, 0);
    for (size_t i = 3; i < out.rgba.size(); i += 4) out.rgba[i] = 255;
    int dx = (kScreenW - nw) / 2, dy = (kScreenH - nh) / 2;
    for (int y = 0; y < kScreenH; ++y)
        for (int x = 0; x < kScreenW; ++x) {
            int srcx = x - dx, srcy = y - dy;
            if (srcx < 0 || srcy < 0 || srcx >= nw || srcy >= nh) continue;
            std::memcpy(&out.rgba[(size_t(y) * kScreenW + size_t(x)) * 4],
                        &scaled.rgba[(size_t(srcy) * size_t(nw) + size_t(srcx)) * 4], 4);
        }
    opt.x = opt.y = 0;
    return out;
}

Command parse_command_line(const std::vector<std::string>& args) {
    Command cmd;
    Options& o = cmd.options;
    auto parse_int = [](const std::string& s, int& v) {
        if (s.empty() || s.size() > 6 || s.find_first_not_of("0123456789") != std::string::npos) return false;
        v = std::stoi(s);
        return true;
    };
    bool placed = false, fit = false, crop = false, strength = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) fail(a + " needs a value");
            return args[++i];
        };
        if (a == "--fit") o.geometry = Geometry::Fit, fit = true;
        else if (a == "--crop") o.geometry = Geometry::Crop, crop = true;
        else if (a == "--at") {
            std::string v = value();
            size_t comma = v.find(',');
            if (comma == std::string::npos || !parse_int(v.substr(0, comma), o.x) ||
                !parse_int(v.substr(comma + 1), o.y))
                fail("--at wants X,Y such as 120,80");
            placed = true;
        } else if (a == "--scale") {
            std::string v = value();
            size_t by = v.find('x');
            o.scale = o.box_w = o.box_h = 0;
            if (!v.empty() && v.back() == '%') v.pop_back();
            bool ok = by == std::string::npos
                          ? parse_int(v, o.scale) && o.scale >= 1 && o.scale <= 1000
                          : parse_int(v.substr(0, by), o.box_w) && parse_int(v.substr(by + 1), o.box_h) &&
                                o.box_w >= 1 && o.box_h >= 1;
            if (!ok) fail("--scale wants a percentage such as 50, or a size such as 320x200");
        } else if (a == "--dither") {
            std::string v = value();
            if (v == "auto") o.dither = Dither::Auto;
            else if (v == "ordered") o.dither = Dither::Ordered;
            else if (v == "diffusion") o.dither = Dither::Diffusion;
            else if (v == "none") o.dither = Dither::None;
            else fail("--dither: auto, ordered, diffusion or none");
        } else if (a == "--strength") {
            if (!parse_int(value(), o.strength) || o.strength > 100)
                fail("--strength wants a percentage from 0 to 100");
            strength = true;
        } else if (a == "--palette") o.palette = parse_palette(value());
        else if (a == "--free-colours") o.reserve_black_white = false;
        else if (a == "--no-simplify") o.simplify = false;
        else if (a == "-h" || a == "--help") cmd.help = true;
        else if (a.size() > 1 && a[0] == '-') fail("unknown option " + a);
        else cmd.files.push_back(a);
    }
    // Options that contradict each other are refused rather than one of them quietly ignored.
    if (fit && crop) fail("--fit and --crop contradict each other: give one of them");
    const bool scaled = o.scale > 0 || o.box_w > 0;
    if ((placed || scaled) && o.geometry != Geometry::AsIs)
        fail(std::string(placed ? "--at" : "--scale") + " goes with neither --fit nor --crop, which fill the whole screen");
    if (strength && o.dither != Dither::Ordered && o.dither != Dither::Diffusion)
        fail("--strength goes with --dither ordered or --dither diffusion (the automatic choice "
             "searches the strength itself)");
    return cmd;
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
    std::vector<Colour> pal;
    size_t at = 0;
    while (at <= arg.size()) {
        size_t end = arg.find(',', at);
        std::string item = arg.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (item.size() != 3 || item.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            fail("--palette: \"" + item + "\" is not a colour of three hex levels such as F80");
        Colour c;
        for (int k = 0; k < 3; ++k) c[size_t(k)] = uint8_t(std::stoi(item.substr(size_t(k), 1), nullptr, 16));
        pal.push_back(c);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    if (pal.empty() || pal.size() > 16) fail("--palette: give 1 to 16 colours");
    return pal;
}

namespace {

// 8-bit RGB of the picture, transparent parts made black: the MI3 format has no transparency.
std::vector<uint8_t> opaque_rgb(const Image& in) {
    const size_t n = size_t(in.width) * size_t(in.height);
    std::vector<uint8_t> rgb(n * 3);
    for (size_t i = 0; i < n; ++i) {
        int a = in.rgba[4 * i + 3];
        for (size_t c = 0; c < 3; ++c) rgb[3 * i + c] = uint8_t((in.rgba[4 * i + c] * a + 127) / 255);
    }
    return rgb;
}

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
// levels, black and white among them when they are kept, or exactly the given colours), and its
// error-diffusion remap.
class Quantiser {
public:
    // speed: libimagequant's, 1 (slow, most refined) to 10.
    Quantiser(const std::vector<uint8_t>& rgb, int w, int h, int max, bool reserve,
              const std::vector<Colour>& given, int speed)
        : w_(w), h_(h), rgba_(size_t(w) * size_t(h) * 4, 255), reserve_(reserve), given_(given) {
        for (size_t i = 0, n = size_t(w) * size_t(h); i < n; ++i) std::memcpy(&rgba_[4 * i], &rgb[3 * i], 3);
        // libimagequant parallelises with OpenMP, whose idle workers spin and then compete with
        // the dither's own threads; one picture quantises fast enough on one thread.
        omp_set_num_threads(1);
        attr_.reset(liq_attr_create());
        liq_set_max_colors(attr_.get(), given.empty() ? max : int(given.size()));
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
    std::vector<uint8_t> remap(int strength, std::vector<Colour>& pal) {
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
    struct Fresh {
        std::unique_ptr<liq_image, LiqDeleter> image;
        std::unique_ptr<liq_result, LiqDeleter> result;
    };
    Fresh fresh() {
        Fresh f;
        f.image.reset(liq_image_create_rgba(attr_.get(), rgba_.data(), w_, h_, 0));
        if (!f.image) fail("cannot quantise the picture");
        auto fixed = [&](const Colour& c) {
            liq_image_add_fixed_color(f.image.get(), liq_color{uint8_t(c[0] * 17), uint8_t(c[1] * 17), uint8_t(c[2] * 17), 255});
        };
        if (!given_.empty())
            for (const Colour& c : given_) fixed(c);
        else if (reserve_)
            fixed({0, 0, 0}), fixed({15, 15, 15});
        liq_result* raw = nullptr;
        if (liq_image_quantize(f.image.get(), attr_.get(), &raw) != LIQ_OK) fail("cannot quantise the picture");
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
    std::vector<Colour> given_;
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
    int colours = 0;
    std::vector<uint8_t> file;
    Quality quality;
    double score = -1e9;
};

// Tries the methods on one source picture and palette.
class Search {
public:
    Search(const std::vector<uint8_t>& src, int w, int h, Quantiser& q, bool reserve,
           const Reference& ref, const Options& opt)
        : src_(src), w_(w), h_(h), q_(q), reserve_(reserve), m_(mapping_of(q.palette(), reserve)),
          ref_(ref), opt_(opt) {}

    // Converts with a method and strength; remembers the best that fits and the smallest size.
    // Returns the score, or nothing when the file is too large.
    std::optional<double> attempt(Dither d, int strength) {
        std::vector<uint8_t> idx;
        std::vector<Colour> pal = m_.colours;
        if (d == Dither::Diffusion) idx = q_.remap(strength, pal);
        else idx = ordered_dither(src_, w_, h_, m_, d == Dither::None ? 0 : strength);
        // The diffusion does not know which entries are near-only, and the dither's plans, made
        // per 6-bit colour, can miss at the edges of where they are near.
        keep_near_only_near(src_, mapping_of(pal, reserve_), idx);
        Candidate c;
        c.dither = d;
        c.strength = d == Dither::None ? 0 : strength;
        c.colours = int(std::set<Colour>(pal.begin(), pal.end()).size());
        c.file = encode_mi3(idx, w_, h_, pal, opt_.x, opt_.y);
        smallest = std::min(smallest, c.file.size());
        if (c.file.size() > kMaxFileBytes) return std::nullopt;
        c.quality = ref_.compare(rgb_of_indices(idx, pal));
        c.score = score(c.quality);
        double v = c.score;
        if (!best || c.score > best->score) best = std::move(c);
        return v;
    }

    // Finds the strongest strength of a dither that fits (in steps of 5), then the best-looking
    // strength at or below it: the quality rises with strength up to a point and then falls.
    void search(Dither d) {
        std::map<int, double> seen;
        constexpr double kOver = -1e18;
        auto at = [&](int s) {
            auto it = seen.find(s);
            if (it != seen.end()) return it->second;
            return seen[s] = attempt(d, s).value_or(kOver);
        };
        int fits = 0, over = 105;
        if (at(100) > kOver) fits = 100;
        else
            while (over - fits > 5) {
                int mid = std::max(fits + 5, (fits + over) / 2 / 5 * 5);
                (at(mid) > kOver ? fits : over) = mid;
            }
        int lo = 0, hi = fits;
        while (hi - lo > 10) {
            int third = std::max(5, (hi - lo) / 3 / 5 * 5);
            int a = lo + third, b = std::max(a + 5, hi - third);
            if (at(a) >= at(b)) hi = b;
            else lo = a;
        }
        for (int s = std::max(lo, 5); s <= hi; s += 5) at(s);
    }

    void take_best_of(Search& other) {
        smallest = std::min(smallest, other.smallest);
        if (other.best && (!best || other.best->score > best->score)) best = std::move(other.best);
    }

    std::optional<Candidate> best;
    size_t smallest = SIZE_MAX;

private:
    const std::vector<uint8_t>& src_;
    int w_, h_;
    Quantiser& q_;
    bool reserve_;
    Mapping m_;
    const Reference& ref_;
    const Options& opt_;
};

std::string method_text(Dither d, int strength) {
    return d == Dither::None ? "no dither" : dither_name(d) + " dither at " + num(strength) + "%";
}

}  // namespace

Result convert(const Image& in, const Options& opt) {
    const int w = in.width, h = in.height;
    const std::vector<uint8_t> rgb = opaque_rgb(in);
    const bool given = !opt.palette.empty();
    const Reference ref(rgb, w, h);
    auto finish = [&](Candidate& c, int colours, float smoothing) {
        Result r;
        r.file = std::move(c.file);
        r.dither = c.dither;
        r.strength = c.strength;
        r.colours = colours;
        r.smoothing = smoothing;
        r.ssim = c.quality.ssim;
        r.psnr = c.quality.psnr;
        return r;
    };

    if (!given) {
        std::vector<Colour> pal;
        std::vector<uint8_t> idx;
        if (exact_picture(rgb, opt.reserve_black_white, pal, idx)) {
            Candidate c;
            c.file = encode_mi3(idx, w, h, pal, opt.x, opt.y);
            if (c.file.size() <= kMaxFileBytes) {
                c.quality = ref.compare(rgb_of_indices(idx, pal));
                Result r = finish(c, int(std::set<Colour>(pal.begin(), pal.end()).size()), 0);
                r.exact = true;
                return r;
            }
        }
    }

    // One source picture: its palette, then the methods the options allow.
    struct Outcome {
        std::optional<Candidate> best;
        size_t smallest = SIZE_MAX;
    };
    auto run = [&](const std::vector<uint8_t>& src, int colours) {
        Quantiser q(src, w, h, colours, opt.reserve_black_white, opt.palette, 4);
        Search s(src, w, h, q, opt.reserve_black_white, ref, opt);
        if (opt.dither == Dither::Auto) {
            if (s.attempt(Dither::None, 0)) {
                // The ordered dither is searched beside the diffusion, on a thread of its own.
                Search ordered(src, w, h, q, opt.reserve_black_white, ref, opt);
                std::exception_ptr failed;
                std::thread t([&] {
                    try {
                        ordered.search(Dither::Ordered);
                    } catch (...) {
                        failed = std::current_exception();
                    }
                });
                try {
                    s.search(Dither::Diffusion);
                } catch (...) {
                    t.join();
                    throw;
                }
                t.join();
                if (failed) std::rethrow_exception(failed);
                s.take_best_of(ordered);
            }
        } else {
            s.attempt(opt.dither, opt.strength);
        }
        return Outcome{std::move(s.best), s.smallest};
    };

    Outcome first = run(rgb, 16);
    if (first.best) return finish(*first.best, first.best->colours, 0);
    const size_t plain = first.smallest;

    // Nothing fits: smooth away the fine detail that costs bytes, then use fewer colours.
    const bool may_simplify = opt.simplify && (opt.dither == Dither::Auto || opt.dither == Dither::None ||
                                                opt.strength == 0);
    struct Step { float sigma; int colours; };
    static const Step kSteps[] = {{0.5f, 16}, {0.7f, 16}, {1.0f, 16}, {1.4f, 16}, {2.0f, 16},
                                  {2.0f, 12}, {2.0f, 8},  {3.0f, 8},  {3.0f, 4}};
    size_t smallest = plain;
    std::string tried;
    if (may_simplify) {
        for (const Step& st : kSteps) {
            if (given && st.colours < 16) break;
            std::vector<uint8_t> src(rgb.size());
            for (int c = 0; c < 3; ++c) {
                std::vector<float> plane(size_t(w) * size_t(h));
                for (size_t i = 0; i < plane.size(); ++i) plane[i] = rgb[3 * i + size_t(c)];
                gaussian_blur(plane, w, h, st.sigma);
                for (size_t i = 0; i < plane.size(); ++i)
                    src[3 * i + size_t(c)] = uint8_t(std::clamp(int(plane[i] + 0.5f), 0, 255));
            }
            Outcome s = run(src, st.colours);
            if (s.best) return finish(*s.best, s.best->colours, st.sigma);
            smallest = std::min(smallest, s.smallest);
        }
        const Step& last = kSteps[given ? 4 : std::size(kSteps) - 1];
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

std::string describe(const Image& a, const Options& opt, const Result& r) {
    std::string s = num(a.width) + " x " + num(a.height) + " at " + num(opt.x) + "," + num(opt.y) + ", ";
    if (r.exact) s += "its own " + num(r.colours) + " colours exactly";
    else s += method_text(r.dither, r.strength) + ", " + num(r.colours) + " colours";
    if (r.smoothing > 0) {
        char b[64];
        std::snprintf(b, sizeof b, ", smoothed %.1f px to fit", double(r.smoothing));
        s += b;
    }
    return s + ", " + num(long(r.file.size())) + " bytes";
}


}  // namespace quenpic
