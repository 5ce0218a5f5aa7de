// A character over a landscape, two ways: composed by quen-pic's layers (its palette weighted
// towards the character), and composed by ImageMagick and converted as one picture, by quen-pic
// and by pngquant (16 colours on the 4-bit levels). Each is measured against ImageMagick's
// composite: SSIM on luminance over the whole screen, and in the character's region (where the
// sprite is opaque) the blurred PSNR and the mean colour error (8-bit RGB distance, after the eye's
// blur). bench/layers_compare.sh fetches the pictures.
//
// usage: quen_layers_compare BACKGROUND SPRITE X,Y SCALE [SHEET.png]
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "convert.h"
#include "pc98/mi3.h"
#include "quality.h"

namespace {

std::vector<uint8_t> rgb_of(const quenpic::Image& im) {
    std::vector<uint8_t> rgb(size_t(im.width) * size_t(im.height) * 3);
    for (size_t i = 0; i < rgb.size() / 3; ++i) std::memcpy(&rgb[3 * i], &im.rgba[4 * i], 3);
    return rgb;
}

std::vector<uint8_t> rgb_of_mi3(const std::vector<uint8_t>& file) {
    pc98::DecodedPicture pic;
    if (!pc98::decode_mi3(file, pic)) return {};
    std::vector<quenpic::Colour> pal;
    for (int i = 0; i < pic.colours; ++i)
        pal.push_back({pic.palette[size_t(i)].r.v, pic.palette[size_t(i)].g.v, pic.palette[size_t(i)].b.v});
    return quenpic::rgb_of_indices(pic.indices, pal);
}

struct Row {
    std::string how;
    size_t bytes = 0;
    std::vector<uint8_t> rgb;
};

// In the region: blurred PSNR and the mean distance of blurred colours.
void region_error(const std::vector<uint8_t>& ref, const std::vector<uint8_t>& got, const std::vector<bool>& region,
                  double& psnr, double& mean_distance) {
    std::vector<float> a[3], b[3];
    for (int c = 0; c < 3; ++c) {
        a[c].resize(region.size()), b[c].resize(region.size());
        for (size_t i = 0; i < region.size(); ++i) a[c][i] = ref[3 * i + size_t(c)], b[c][i] = got[3 * i + size_t(c)];
        quenpic::gaussian_blur(a[c], 640, 400, 0.7f);
        quenpic::gaussian_blur(b[c], 640, 400, 0.7f);
    }
    double sq = 0, dist = 0;
    size_t n = 0;
    for (size_t i = 0; i < region.size(); ++i) {
        if (!region[i]) continue;
        double d2 = 0;
        for (int c = 0; c < 3; ++c) d2 += double(a[c][i] - b[c][i]) * (a[c][i] - b[c][i]);
        sq += d2, dist += std::sqrt(d2), ++n;
    }
    psnr = 10 * std::log10(255.0 * 255.0 * 3 * double(n) / std::max(sq, 1e-9));
    mean_distance = dist / double(std::max<size_t>(n, 1));
}

bool write_rgb_png(const std::string& path, const std::vector<uint8_t>& rgb, int w, int h) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = png_uint_32(w), img.height = png_uint_32(h);
    img.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&img, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fputs("usage: quen_layers_compare BACKGROUND SPRITE X,Y SCALE [SHEET.png]\n", stderr);
        return 2;
    }
    const std::string bg = argv[1], sprite = argv[2], at = argv[3], scale = argv[4];
    const std::string tmp = (std::filesystem::temp_directory_path() / "quen-layers-compare").string();
    std::filesystem::create_directories(tmp);
    // ImageMagick's composite: the background cropped to the screen, the sprite scaled and laid on.
    const std::string composite = tmp + "/composite.png";
    const size_t comma = at.find(',');
    const std::string cmd = "convert '" + bg + "' -resize 640x400^ -gravity center -extent 640x400 +repage "
                            "\\( '" + sprite + "' -resize " + scale + "% \\) -gravity northwest -geometry +" +
                            at.substr(0, comma) + "+" + at.substr(comma + 1) + " -composite -alpha off '" + composite + "'";
    if (std::system(cmd.c_str()) != 0) {
        std::fputs("ImageMagick's convert failed (is it installed?)\n", stderr);
        return 1;
    }
    const quenpic::Image im = quenpic::read_image(composite);
    const std::vector<uint8_t> ref = rgb_of(im);
    std::vector<Row> rows;

    quenpic::Command c = quenpic::parse_command_line({"--crop", bg, "--layer", sprite, "--at", at, "--scale", scale, "x"});
    std::vector<quenpic::Image> images{quenpic::read_image(bg), quenpic::read_image(sprite)};
    quenpic::Scene scene = quenpic::compose(images, c.options);
    quenpic::Result ours = quenpic::convert(scene, c.options);
    rows.push_back({"quen layers", ours.file.size(), rgb_of_mi3(ours.file)});
    std::vector<bool> region(size_t(640) * 400);
    for (size_t i = 0; i < region.size(); ++i) region[i] = scene.importance[i] == 255;

    quenpic::Options plain;
    quenpic::Result theirs = quenpic::convert(im, plain);
    rows.push_back({"im + quen-pic", theirs.file.size(), rgb_of_mi3(theirs.file)});

    const std::string pq = tmp + "/pngquant.png";
    std::filesystem::remove(pq);
    if (std::system(("pngquant --force --posterize 4 --output '" + pq + "' 16 '" + composite + "'").c_str()) == 0) {
        const quenpic::Image p = quenpic::read_image(pq);
        rows.push_back({"im + pngquant", std::filesystem::file_size(pq), rgb_of(p)});
    } else {
        std::fputs("(pngquant is not installed: its row is left out)\n", stderr);
    }

    const quenpic::Reference whole(ref, 640, 400);
    std::printf("%-14s %6s %7s %12s %12s\n", "how", "bytes", "SSIM-Y", "region bPSNR", "region error");
    std::vector<uint8_t> sheet;
    for (const Row& r : rows) {
        if (r.rgb.empty()) continue;
        double psnr = 0, dist = 0;
        region_error(ref, r.rgb, region, psnr, dist);
        std::printf("%-14s %6zu %7.3f %12.2f %12.2f\n", r.how.c_str(), r.bytes, whole.compare(r.rgb).ssim, psnr, dist);
    }
    // The composites themselves, ours against ImageMagick's, for what resampling alone differs by.
    double psnr = 0, dist = 0;
    region_error(ref, rgb_of(scene.picture), region, psnr, dist);
    std::printf("(quen's composite against ImageMagick's, before conversion: region bPSNR %.2f, error %.2f)\n", psnr, dist);
    if (argc > 5) {
        std::vector<uint8_t> s(size_t(640) * 3 * 400 * 3);
        for (int y = 0; y < 400; ++y)
            for (size_t k = 0; k < 3 && k < rows.size(); ++k)
                std::memcpy(&s[(size_t(y) * 1920 + k * 640) * 3], &rows[k].rgb[size_t(y) * 640 * 3], 640 * 3);
        write_rgb_png(argv[5], s, 1920, 400);
    }
    return 0;
}
