// Compares quen-pic's default conversion with two common ways of making 16-colour pictures on the
// 4-bit levels, on real photographs and illustrations (bench/pictures_compare.sh fetches them):
// - liq: libimagequant's own remap (Floyd-Steinberg) with 4-bit posterisation, 16 free colours;
// - im: ImageMagick's 16-colour reduction, palette rounded to 4 bits, Floyd-Steinberg remap;
// - pngq: pngquant, the command around libimagequant, at 16 colours posterised to 4 bits (its
//   time is a whole command's, reading and writing a PNG file);
// and, for reference, liq-bw: libimagequant's remap with black and white among its 16 colours, as
// ours keeps them (not counted as an alternative).
// "stray" counts pure black or white pixels where the original is not dark or light (luminance
// above 48 or below 207): the dots the text colours leave in mid-tones.
// Every picture is first cropped to 640 x 400; each result is written as an MI3 file by the same
// encoder, so the sizes compare the pictures and not the PNG writers. Prints a table; with an
// output folder, also writes contact sheets (original beside ours) and each method's picture.
//
// usage: quen_pictures_compare [--sheets DIR] PICTURE...
#include <libimagequant.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "convert.h"
#include "pc98/mi3.h"
#include "quality.h"
#include "run_command.h"

namespace {

using Clock = std::chrono::steady_clock;
using quenpic::Colour;

// What one method made of one picture. The method functions fill everything but q and stray, which
// main works out afterwards against the original. An empty rgb marks a method that gave no
// picture: main then skips its scores, leaves it out of the tallies and writes no PNG for it, but
// still prints the row with its note.
struct Row {
    std::string method;
    size_t bytes = 0;
    quenpic::Quality q;
    int stray = 0;
    double ms = 0;
    std::string note;
    std::vector<uint8_t> rgb;
};

// Wall time rather than CPU time, so the ImageMagick processes started through the shell are
// counted too.
double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Transparent parts shown over black, as the converter does.
std::vector<uint8_t> rgb_of(const quenpic::Image& im) {
    std::vector<uint8_t> rgb(size_t(im.width) * size_t(im.height) * 3);
    // Adding 127 before dividing by 255 rounds to nearest: a value of 200 at alpha 128 gives 25727
    // / 255 = 100. At alpha 255 each value comes through unchanged.
    for (size_t i = 0; i < rgb.size() / 3; ++i)
        for (size_t c = 0; c < 3; ++c) rgb[3 * i + c] = uint8_t((im.rgba[4 * i + c] * im.rgba[4 * i + 3] + 127) / 255);
    return rgb;
}

// Flattens the transparency once, before any method runs, so that all of them and the reference
// start from the same pixels. On the result, rgb_of gives back the same colours because alpha is
// 255 everywhere.
quenpic::Image opaque(const quenpic::Image& im) {
    quenpic::Image out = im;
    std::vector<uint8_t> rgb = rgb_of(im);
    for (size_t i = 0; i < rgb.size() / 3; ++i) std::memcpy(&out.rgba[4 * i], &rgb[3 * i], 3), out.rgba[4 * i + 3] = 255;
    return out;
}

bool write_rgb_png(const std::string& path, const std::vector<uint8_t>& rgb, int w, int h) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = png_uint_32(w);
    img.height = png_uint_32(h);
    img.format = PNG_FORMAT_RGB;
    // A row stride of 0 tells libpng that the rows are packed without padding, which holds for the
    // three-byte pixels used here.
    return png_image_write_to_file(&img, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

// The indices of a picture whose colours all lie in palette.
std::vector<uint8_t> indices_of(const std::vector<uint8_t>& rgb, const std::vector<Colour>& pal) {
    std::vector<uint8_t> idx(rgb.size() / 3);
    for (size_t i = 0; i < idx.size(); ++i) {
        // The starting distance is above the largest possible one, 3 * 255 * 255 = 195075, so the
        // first palette entry always replaces it. The strict comparison below sends ties and
        // duplicate colours to the lowest index.
        int best = 0, bd = 1 << 30;
        for (size_t k = 0; k < pal.size(); ++k) {
            int d = 0;
            for (int c = 0; c < 3; ++c) {
                // Palette entries are levels from 0 to 15, and 17 spreads them over the whole
                // byte: level 9 is 153, level 15 is 255.
                int e = int(rgb[3 * i + size_t(c)]) - pal[k][size_t(c)] * 17;
                d += e * e;
            }
            if (d < bd) bd = d, best = int(k);
        }
        idx[i] = uint8_t(best);
    }
    return idx;
}

// Scores the picture decoded back from the finished file, not the converter's working data, so
// what the encoder stores is what gets compared. The clock stops before the description and the
// decoding. An exception becomes a failed row, since rgb is assigned last.
Row ours(const quenpic::Image& a) {
    Row r{"ours", 0, {}, 0, 0, "", {}};
    auto t = Clock::now();
    try {
        quenpic::Options opt;
        quenpic::Result res = quenpic::convert(a, opt);
        r.ms = ms_since(t);
        r.bytes = res.file.size();
        r.note = quenpic::describe(a, opt, res);
        // Drops the first part of the description, up to and including the first comma and space,
        // to keep the table's last column short.
        r.note = r.note.substr(r.note.find(", ") + 2);
        pc98::DecodedPicture pic;
        if (!pc98::decode_mi3(res.file, pic)) r.note += " (UNREADABLE)";
        std::vector<Colour> pal;
        for (int i = 0; i < pic.colours; ++i)
            pal.push_back({pic.palette[size_t(i)].r.v, pic.palette[size_t(i)].g.v, pic.palette[size_t(i)].b.v});
        r.rgb = quenpic::rgb_of_indices(pic.indices, pal);
    } catch (const std::exception& e) {
        r.ms = ms_since(t);
        r.note = std::string("failed: ") + e.what();
    }
    return r;
}

Row liq(const quenpic::Image& a, bool black_white) {
    Row r{black_white ? "liq-bw" : "liq", 0, {}, 0, 0, "", {}};
    auto t = Clock::now();
    // Declared before the image and the result, so it is destroyed after them. The image borrows
    // the pixels of a without copying them, so a must outlive it.
    std::unique_ptr<liq_attr, void (*)(liq_attr*)> attr(liq_attr_create(), liq_attr_destroy);
    liq_set_max_colors(attr.get(), 16);
    liq_set_min_posterization(attr.get(), 4);
    std::unique_ptr<liq_image, void (*)(liq_image*)> img(
        liq_image_create_rgba(attr.get(), a.rgba.data(), a.width, a.height, 0), liq_image_destroy);
    if (black_white) {
        liq_image_add_fixed_color(img.get(), liq_color{0, 0, 0, 255});
        liq_image_add_fixed_color(img.get(), liq_color{255, 255, 255, 255});
    }
    liq_result* raw = nullptr;
    if (liq_image_quantize(img.get(), attr.get(), &raw) != LIQ_OK) {
        r.note = "failed";
        return r;
    }
    std::unique_ptr<liq_result, void (*)(liq_result*)> res(raw, liq_result_destroy);
    liq_set_dithering_level(res.get(), 1.0f);
    std::vector<uint8_t> idx(size_t(a.width) * size_t(a.height));
    // Must come before the palette is fetched: remapping may still refine the colours, and the
    // indices refer to that final palette. The palette belongs to res and is not freed separately.
    liq_write_remapped_image(res.get(), img.get(), idx.data(), idx.size());
    const liq_palette* lp = liq_get_palette(res.get());
    std::vector<Colour> pal;
    // Rounds each channel to the nearest of the 16 levels: 144 gives 152 / 17 = 8, and 145 gives
    // 153 / 17 = 9.
    for (unsigned i = 0; i < lp->count; ++i)
        pal.push_back({uint8_t((lp->entries[i].r + 8) / 17), uint8_t((lp->entries[i].g + 8) / 17),
                       uint8_t((lp->entries[i].b + 8) / 17)});
    r.bytes = quenpic::encode_mi3(idx, a.width, a.height, pal, 0, 0).size();
    // Includes the MI3 encoding, whereas magick stops its clock before encoding but pays for
    // starting processes and for PNG reading and writing. The times are therefore only roughly
    // comparable.
    r.ms = ms_since(t);
    r.rgb = quenpic::rgb_of_indices(idx, pal);
    return r;
}

Row magick(const quenpic::Image& a, const std::string& tmp) {
    Row r{"im", 0, {}, 0, 0, "", {}};
    std::string in = tmp + "/in.png", pal_png = tmp + "/pal.png", out = tmp + "/out.png";
    write_rgb_png(in, rgb_of(a), a.width, a.height);
    auto t = Clock::now();
    if (bench::run_quietly({"convert", in, "+dither", "-colors", "16", "-unique-colors", "-depth", "4", pal_png}) != 0 ||
        bench::run_quietly({"convert", in, "-dither", "FloydSteinberg", "-remap", pal_png, out}) != 0) {
        r.note = "failed (is ImageMagick installed?)";
        return r;
    }
    r.ms = ms_since(t);
    quenpic::Image pal_img = quenpic::read_image(pal_png), res = quenpic::read_image(out);
    std::vector<Colour> pal;
    for (size_t i = 0; i < size_t(pal_img.width) * size_t(pal_img.height); ++i)
        pal.push_back({uint8_t((pal_img.rgba[4 * i] + 8) / 17), uint8_t((pal_img.rgba[4 * i + 1] + 8) / 17),
                       uint8_t((pal_img.rgba[4 * i + 2] + 8) / 17)});
    std::vector<uint8_t> idx = indices_of(rgb_of(res), pal);
    r.bytes = quenpic::encode_mi3(idx, a.width, a.height, pal, 0, 0).size();
    r.rgb = quenpic::rgb_of_indices(idx, pal);
    return r;
}

// pngquant, libimagequant's own command, at 16 colours on the 4-bit levels, timed as a command.
Row pngquant(const quenpic::Image& a, const std::string& tmp) {
    Row r{"pngq", 0, {}, 0, 0, "", {}};
    std::string in = tmp + "/pq-in.png", out = tmp + "/pq-out.png";
    write_rgb_png(in, rgb_of(a), a.width, a.height);
    std::filesystem::remove(out);
    auto t = Clock::now();
    if (std::system(("pngquant --force --posterize 4 --output '" + out + "' 16 '" + in + "'").c_str()) != 0) {
        r.note = "failed (is pngquant installed?)";
        return r;
    }
    r.ms = ms_since(t);
    quenpic::Image res = quenpic::read_image(out);
    std::vector<uint8_t> rgb = rgb_of(res);
    std::vector<Colour> pal;
    for (size_t i = 0; i < rgb.size() / 3 && pal.size() <= 16; ++i) {
        Colour c{uint8_t((rgb[3 * i] + 8) / 17), uint8_t((rgb[3 * i + 1] + 8) / 17), uint8_t((rgb[3 * i + 2] + 8) / 17)};
        if (std::find(pal.begin(), pal.end(), c) == pal.end()) pal.push_back(c);
    }
    std::vector<uint8_t> idx = indices_of(rgb, pal);
    r.bytes = quenpic::encode_mi3(idx, a.width, a.height, pal, 0, 0).size();
    r.rgb = quenpic::rgb_of_indices(idx, pal);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    std::string sheets;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--sheets") == 0 && i + 1 < argc) sheets = argv[++i];
        else files.push_back(argv[i]);
    }
    if (files.empty()) {
        std::fputs("usage: quen_pictures_compare [--sheets DIR] PICTURE...\n", stderr);
        return 2;
    }
    std::string tmp = (std::filesystem::temp_directory_path() / "quen-pictures-compare").string();
    std::filesystem::create_directories(tmp);
    if (!sheets.empty()) std::filesystem::create_directories(sheets);
    std::printf("%-20s %-6s %6s %6s %6s %6s %5s  %s\n", "picture", "how", "bytes", "SSIM-Y", "bPSNR", "stray", "ms",
                "chosen");
    int n = 0, fits_any = 0, fits_ours = 0, ours_ok = 0;
    for (const std::string& f : files) {
        quenpic::Options crop;
        crop.geometry = quenpic::Geometry::Crop;
        quenpic::Image a;
        try {
            a = opaque(quenpic::arrange(quenpic::read_image(f), crop));
        } catch (const std::exception& e) {
            std::printf("%s: %s\n", f.c_str(), e.what());
            continue;
        }
        const std::vector<uint8_t> ref_rgb = rgb_of(a);
        const quenpic::Reference ref(ref_rgb, a.width, a.height);
        std::vector<Row> rows = {ours(a), liq(a, false), magick(a, tmp), liq(a, true), pngquant(a, tmp)};
        for (Row& r : rows) {
            if (r.rgb.empty()) continue;
            r.q = ref.compare(r.rgb);
            for (size_t i = 0; i < r.rgb.size(); i += 3) {
                int lum = (299 * ref_rgb[i] + 587 * ref_rgb[i + 1] + 114 * ref_rgb[i + 2]) / 1000;
                bool black = r.rgb[i] == 0 && r.rgb[i + 1] == 0 && r.rgb[i + 2] == 0;
                bool white = r.rgb[i] == 255 && r.rgb[i + 1] == 255 && r.rgb[i + 2] == 255;
                r.stray += (black && lum > 48) || (white && lum < 207);
            }
        }
        std::string name = std::filesystem::path(f).filename().string();
        for (const Row& r : rows)
            std::printf("%-20s %-6s %6zu %6.3f %6.2f %6d %5.0f  %s%s\n", name.substr(0, 20).c_str(), r.method.c_str(),
                        r.bytes, r.q.ssim, r.q.psnr, r.stray, r.ms, r.bytes > quenpic::kMaxFileBytes ? "OVER " : "",
                        r.note.c_str());
        // Is ours at least as good as the best alternative that fits, on both measures?
        ++n;
        bool any = false, ok = true;
        for (size_t k = 1; k < 3; ++k)
            if (!rows[k].rgb.empty() && rows[k].bytes <= quenpic::kMaxFileBytes) {
                any = true;
                if (rows[0].q.ssim + 0.005 < rows[k].q.ssim && rows[0].q.psnr + 0.1 < rows[k].q.psnr) ok = false;
            }
        fits_any += any;
        fits_ours += !rows[0].rgb.empty();
        ours_ok += ok && !rows[0].rgb.empty();
        if (!sheets.empty()) {
            std::string stem = std::filesystem::path(f).stem().string();
            std::vector<uint8_t> sheet(size_t(a.width) * 2 * size_t(a.height) * 3);
            for (int y = 0; y < a.height; ++y) {
                std::memcpy(&sheet[size_t(y) * size_t(a.width) * 6], &ref_rgb[size_t(y) * size_t(a.width) * 3], size_t(a.width) * 3);
                if (!rows[0].rgb.empty())
                    std::memcpy(&sheet[(size_t(y) * size_t(a.width) * 2 + size_t(a.width)) * 3],
                                &rows[0].rgb[size_t(y) * size_t(a.width) * 3], size_t(a.width) * 3);
            }
            write_rgb_png(sheets + "/" + stem + "-sheet.png", sheet, a.width * 2, a.height);
            for (const Row& r : rows)
                if (!r.rgb.empty()) write_rgb_png(sheets + "/" + stem + "-" + r.method + ".png", r.rgb, a.width, a.height);
        }
    }
    std::printf("\n%d pictures; ours fits on %d, an alternative fits on %d; ours is not worse on both "
                "measures than every alternative that fits on %d\n", n, fits_ours, fits_any, ours_ok);
    return 0;
}
