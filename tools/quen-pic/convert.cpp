#include "convert.h"

#include <jpeglib.h>
#include <libimagequant.h>
#include <omp.h>
#include <png.h>
#include <stb_image_resize.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <thread>

#include "files/bounded_read.h"
#include "pc98/mi3.h"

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

struct Rgb {
    int r, g, b;
};
Rgb rgb_of(const Colour& c) { return {c[0] * 17, c[1] * 17, c[2] * 17}; }
int luma(const Colour& c) { return 299 * c[0] + 587 * c[1] + 114 * c[2]; }

Colour colour_of(const liq_color& c) {
    return {pc98::level_of(c.r).v, pc98::level_of(c.g).v, pc98::level_of(c.b).v};
}

// Nearest palette colour under a luminance-weighted distance.
struct Matcher {
    std::vector<Rgb> pal;
    int nearest(int r, int g, int b) const {
        int best = 0, bd = 1 << 30;
        const int n = int(pal.size());
        for (int i = 0; i < n; ++i) {
            int dr = r - pal[size_t(i)].r, dg = g - pal[size_t(i)].g, db = b - pal[size_t(i)].b;
            int d = 3 * dr * dr + 6 * dg * dg + db * db;
            if (d < bd) bd = d, best = i;
        }
        return best;
    }
};

constexpr uint8_t kBayer8[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};

// Ordered dither for an arbitrary palette (pattern dithering): for each colour a plan of 64
// palette entries whose mix approximates it is built by error accumulation, sorted by brightness,
// and the 8x8 threshold matrix picks one entry of the plan per pixel. strength scales the
// accumulated error: 0 gives the nearest colour everywhere. Plans are made once per colour at 6
// bits a component, spread over the processor's cores.
std::vector<uint8_t> ordered_dither(const std::vector<uint8_t>& rgb, int w, int h,
                                    const std::vector<Colour>& palette, int strength) {
    Matcher m;
    std::vector<int> by_brightness;
    for (const Colour& c : palette) by_brightness.push_back(int(m.pal.size())), m.pal.push_back(rgb_of(c));
    std::stable_sort(by_brightness.begin(), by_brightness.end(),
                     [&](int a, int b) { return luma(palette[size_t(a)]) < luma(palette[size_t(b)]); });
    const size_t n = size_t(w) * size_t(h);
    std::vector<uint32_t> key(n);
    std::vector<int32_t> plan_of(1 << 18, -1);
    std::vector<uint32_t> keys;  // the distinct colours, in order of appearance
    // A pixel of exactly a palette colour keeps it: flat drawings come through untouched.
    std::vector<int> exact(n, -1);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = &rgb[3 * i];
        for (size_t k = 0; k < m.pal.size(); ++k)
            if (p[0] == m.pal[k].r && p[1] == m.pal[k].g && p[2] == m.pal[k].b) {
                exact[i] = int(k);
                break;
            }
        if (exact[i] >= 0) continue;
        key[i] = uint32_t((p[0] >> 2) << 12 | (p[1] >> 2) << 6 | (p[2] >> 2));
        if (plan_of[key[i]] < 0) plan_of[key[i]] = int32_t(keys.size()), keys.push_back(key[i]);
    }
    const float mult = float(strength) / 100.0f;
    std::vector<std::array<uint8_t, 64>> plans(keys.size());
    auto make_plans = [&](size_t from, size_t to) {
        for (size_t k = from; k < to; ++k) {
            uint32_t c = keys[k];
            int gr = int(c >> 12 << 2 | 2), gg = int((c >> 6 & 63) << 2 | 2), gb = int((c & 63) << 2 | 2);
            std::array<uint8_t, 64>& plan = plans[k];
            if (strength == 0) {
                plan.fill(uint8_t(m.nearest(gr, gg, gb)));
                continue;
            }
            float er = 0, eg = 0, eb = 0;
            int count[16] = {};
            for (int step = 0; step < 64; ++step) {
                int i = m.nearest(std::clamp(int(float(gr) + er * mult), 0, 255),
                                  std::clamp(int(float(gg) + eg * mult), 0, 255),
                                  std::clamp(int(float(gb) + eb * mult), 0, 255));
                ++count[i];
                er += float(gr - m.pal[size_t(i)].r);
                eg += float(gg - m.pal[size_t(i)].g);
                eb += float(gb - m.pal[size_t(i)].b);
            }
            size_t at = 0;
            for (int i : by_brightness)
                for (int k = 0; k < count[i]; ++k) plan[at++] = uint8_t(i);
        }
    };
    size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
    if (keys.size() < 4096) threads = 1;
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t)
        pool.emplace_back(make_plans, keys.size() * t / threads, keys.size() * (t + 1) / threads);
    make_plans(0, keys.size() / threads);
    for (auto& t : pool) t.join();

    std::vector<uint8_t> out(n);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            size_t i = size_t(y) * size_t(w) + size_t(x);
            out[i] = exact[i] >= 0 ? uint8_t(exact[i]) : plans[size_t(plan_of[key[i]])][kBayer8[y & 7][x & 7]];
        }
    return out;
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
    fail(name + ": neither a PNG nor a JPEG file");
}

Image read_image(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::string why;
    if (!files::read_bounded(path, kMaxInputBytes, bytes, why)) fail(files::printable(path, 200) + ": cannot open: " + why);
    return decode_image(bytes, files::printable(path, 200));
}

Image arrange(const Image& in, Options& opt) {
    if (in.width <= 0 || in.height <= 0) fail("the picture is empty");
    if (opt.geometry == Geometry::AsIs) {
        if (opt.x < 0 || opt.y < 0 || opt.x + in.width > kScreenW || opt.y + in.height > kScreenH)
            fail("the picture is " + num(in.width) + " x " + num(in.height) +
                 ", which does not fit in 640 x 400 at " + num(opt.x) + "," + num(opt.y) +
                 ": use --fit or --crop to scale it to the screen, or place it elsewhere with --at");
        return in;
    }
    double sx = double(kScreenW) / in.width, sy = double(kScreenH) / in.height;
    double s = opt.geometry == Geometry::Fit ? std::min(sx, sy) : std::max(sx, sy);
    int nw = std::max(1, int(std::lround(in.width * s))), nh = std::max(1, int(std::lround(in.height * s)));
    if (opt.geometry == Geometry::Fit) nw = std::min(nw, kScreenW), nh = std::min(nh, kScreenH);
    else nw = std::max(nw, kScreenW), nh = std::max(nh, kScreenH);
    Image scaled;
    if (nw == in.width && nh == in.height) {
        scaled = in;
    } else {
        scaled.width = nw;
        scaled.height = nh;
        scaled.rgba.resize(size_t(nw) * size_t(nh) * 4);
        if (!stbir_resize_uint8_srgb(in.rgba.data(), in.width, in.height, 0, scaled.rgba.data(), nw,
                                     nh, 0, 4, 3, 0))
            fail("cannot scale the picture");
    }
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

Result convert(const Image& in, const Options& opt) {
    const int w = in.width, h = in.height;
    // Transparent parts become black: the MI3 format has no transparency.
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    std::vector<uint8_t> opaque(in.rgba.size());
    for (size_t i = 0, n = size_t(w) * size_t(h); i < n; ++i) {
        int a = in.rgba[4 * i + 3];
        for (int c = 0; c < 3; ++c) {
            uint8_t v = uint8_t((in.rgba[4 * i + size_t(c)] * a + 127) / 255);
            rgb[3 * i + size_t(c)] = v;
            opaque[4 * i + size_t(c)] = v;
        }
        opaque[4 * i + 3] = 255;
    }

    // libimagequant parallelises with OpenMP, whose idle workers spin and then compete with the
    // dither's own threads; one picture quantises fast enough on one thread.
    omp_set_num_threads(1);
    std::unique_ptr<liq_attr, LiqDeleter> attr(liq_attr_create());
    const bool given = !opt.palette.empty();
    liq_set_max_colors(attr.get(), given ? int(opt.palette.size()) : 16);
    liq_set_min_posterization(attr.get(), 4);  // every component on one of the 16 levels
    liq_set_speed(attr.get(), 4);
    std::unique_ptr<liq_image, LiqDeleter> image(liq_image_create_rgba(attr.get(), opaque.data(), w, h, 0));
    if (!image) fail("cannot quantise the picture");
    auto fixed = [&](const Colour& c) {
        liq_image_add_fixed_color(image.get(), liq_color{uint8_t(c[0] * 17), uint8_t(c[1] * 17), uint8_t(c[2] * 17), 255});
    };
    if (given)
        for (const Colour& c : opt.palette) fixed(c);
    else if (opt.reserve_black_white)
        fixed({0, 0, 0}), fixed({15, 15, 15});
    liq_result* raw = nullptr;
    if (liq_image_quantize(image.get(), attr.get(), &raw) != LIQ_OK) fail("cannot quantise the picture");
    std::unique_ptr<liq_result, LiqDeleter> res(raw);

    // The palette: the given one as it is, or the chosen one in a fixed order.
    auto take_palette = [&](std::vector<int>* map) {
        const liq_palette* lp = liq_get_palette(res.get());
        std::vector<Colour> pal;
        for (unsigned i = 0; i < lp->count; ++i) pal.push_back(colour_of(lp->entries[i]));
        std::vector<int> m;
        if (given) {
            for (const Colour& c : pal) {
                auto it = std::find(opt.palette.begin(), opt.palette.end(), c);
                m.push_back(it == opt.palette.end() ? 0 : int(it - opt.palette.begin()));
            }
            pal = opt.palette;
        } else {
            m = order_palette(pal, opt.reserve_black_white);
        }
        if (map) *map = m;
        return pal;
    };

    struct Attempt { Dither d; int strength; };
    std::vector<Attempt> attempts;
    if (opt.dither == Dither::Auto) attempts = {{Dither::Ordered, 100}, {Dither::Ordered, 75}, {Dither::Ordered, 50}, {Dither::Ordered, 25}, {Dither::None, 0}};
    else attempts = {{opt.dither, opt.dither == Dither::None ? 0 : opt.strength}};

    std::vector<Colour> palette = take_palette(nullptr);
    size_t size = 0;
    Attempt last{};
    for (const Attempt& a : attempts) {
        std::vector<uint8_t> idx;
        std::vector<Colour> pal = palette;
        if (a.d == Dither::Diffusion) {
            liq_set_dithering_level(res.get(), float(a.strength) / 100.0f);
            idx.resize(size_t(w) * size_t(h));
            if (liq_write_remapped_image(res.get(), image.get(), idx.data(), idx.size()) != LIQ_OK)
                fail("cannot remap the picture");
            std::vector<int> map;
            pal = take_palette(&map);  // remapping may refine the palette
            for (uint8_t& v : idx) v = uint8_t(map[v]);
        } else {
            idx = ordered_dither(rgb, w, h, pal, a.d == Dither::None ? 0 : a.strength);
        }
        Result r;
        r.file = encode_mi3(idx, w, h, pal, opt.x, opt.y);
        r.dither = a.d;
        r.strength = a.d == Dither::None ? 0 : a.strength;
        r.colours = int(pal.size());
        if (r.file.size() <= kMaxFileBytes) return r;
        size = r.file.size();
        last = a;
    }
    std::string tried = opt.dither == Dither::Auto
                            ? "even without dithering"
                            : "with --dither " + dither_name(last.d) +
                                  (last.d == Dither::None ? "" : " --strength " + num(last.strength));
    std::string advice = opt.dither == Dither::Auto || last.d == Dither::None
                             ? "smooth or simplify the picture (fine detail and noise cost the most), "
                               "or convert a smaller part of it and place it with --at"
                             : "leave out --dither (the automatic choice picks an ordered dither that "
                               "fits), try --dither ordered or a lower --strength";
    fail("the picture came out at " + num(long(size)) + " bytes " + tried +
         ", more than the 64000 the player loads: " + advice);
}

}  // namespace quenpic
