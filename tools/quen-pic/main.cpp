// quen-pic: the picture converter for authors. See the "Pictures" section of the README.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "convert.h"
#include "host/png_writer.h"
#include "pc98/mi3.h"

namespace {

const char kUsage[] =
    "usage: quen-pic [options] INPUT OUTPUT.MI3   convert a PNG or JPEG picture\n"
    "       quen-pic preview PIC.MI3 OUT.png       show a picture as the player does\n"
    "options:\n"
    "  --fit            scale to fit 640 x 400, with black borders where the shape differs\n"
    "  --crop           scale to fill 640 x 400, cutting off what sticks out\n"
    "  --at X,Y         place a picture that fits at X,Y (default 0,0); the rest of the screen\n"
    "                   keeps what was there\n"
    "  --dither MODE    auto (default: the strongest ordered dither that fits 64000 bytes),\n"
    "                   ordered, diffusion (error diffusion; larger files) or none\n"
    "  --strength N     strength of the ordered or diffusion dither in percent (default 100)\n"
    "  --palette LIST   use exactly these colours, in this order: an MI3 file, or a list of\n"
    "                   hex levels such as 000,F00,0F0,FFF\n"
    "  --free-colours   do not keep colour 0 black and colour 15 white\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

std::vector<uint8_t> read_all(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error(path + ": cannot open");
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

int preview(const std::string& in, const std::string& out) {
    std::vector<uint8_t> file = read_all(in);
    pc98::DecodedPicture pic;
    if (file.size() > quenpic::kMaxFileBytes || !pc98::decode_mi3(file, pic)) {
        std::fprintf(stderr, "quen-pic: %s: the player would refuse this picture (%s)\n", in.c_str(),
                     file.size() > quenpic::kMaxFileBytes ? "larger than 64000 bytes" : "not a valid MI3 file");
        return 1;
    }
    // Drawn over a cleared screen in the colours the analog palette shows.
    pc98::RgbFrame frame;
    for (int y = 0; y < pic.height; ++y)
        for (int x = 0; x < pic.width; ++x) {
            const pc98::PaletteEntry& e = pic.palette[pic.indices[size_t(y) * size_t(pic.width) + size_t(x)]];
            uint8_t* o = &frame.px[(size_t(pic.y + y) * 640 + size_t(pic.x + x)) * 3];
            o[0] = pc98::to_rgb(e.r).v, o[1] = pc98::to_rgb(e.g).v, o[2] = pc98::to_rgb(e.b).v;
        }
    std::string err;
    if (!host::write_png(out, frame, err)) {
        std::fprintf(stderr, "quen-pic: %s\n", err.c_str());
        return 1;
    }
    std::printf("quen-pic: %s: %s as the player shows it\n", out.c_str(), in.c_str());
    return 0;
}

bool parse_int(const std::string& s, int& v) {
    if (s.empty() || s.size() > 6 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    v = std::stoi(s);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc >= 2 && std::strcmp(argv[1], "preview") == 0) {
            if (argc != 4) return usage();
            return preview(argv[2], argv[3]);
        }
        quenpic::Options opt;
        std::vector<std::string> files;
        bool placed = false;
        for (int i = 1; i < argc; ++i) {
            std::string a = argv[i];
            auto value = [&]() -> std::string {
                if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
                return argv[++i];
            };
            if (a == "--fit") opt.geometry = quenpic::Geometry::Fit;
            else if (a == "--crop") opt.geometry = quenpic::Geometry::Crop;
            else if (a == "--at") {
                std::string v = value();
                size_t comma = v.find(',');
                if (comma == std::string::npos || !parse_int(v.substr(0, comma), opt.x) ||
                    !parse_int(v.substr(comma + 1), opt.y))
                    throw std::runtime_error("--at wants X,Y such as 120,80");
                placed = true;
            } else if (a == "--dither") {
                std::string v = value();
                if (v == "auto") opt.dither = quenpic::Dither::Auto;
                else if (v == "ordered") opt.dither = quenpic::Dither::Ordered;
                else if (v == "diffusion") opt.dither = quenpic::Dither::Diffusion;
                else if (v == "none") opt.dither = quenpic::Dither::None;
                else throw std::runtime_error("--dither: auto, ordered, diffusion or none");
            } else if (a == "--strength") {
                if (!parse_int(value(), opt.strength) || opt.strength > 100)
                    throw std::runtime_error("--strength wants a percentage from 0 to 100");
            } else if (a == "--palette") opt.palette = quenpic::parse_palette(value());
            else if (a == "--free-colours") opt.reserve_black_white = false;
            else if (a == "-h" || a == "--help") { std::fputs(kUsage, stdout); return 0; }
            else if (a.size() > 1 && a[0] == '-') throw std::runtime_error("unknown option " + a);
            else files.push_back(a);
        }
        if (files.size() != 2) return usage();
        if (placed && opt.geometry != quenpic::Geometry::AsIs)
            throw std::runtime_error("--at places a picture as it is: it goes with neither --fit nor --crop");
        quenpic::Image img = quenpic::read_image(files[0]);
        quenpic::Image arranged = quenpic::arrange(img, opt);
        quenpic::Result r = quenpic::convert(arranged, opt);
        std::ofstream out(files[1], std::ios::binary);
        out.write(reinterpret_cast<const char*>(r.file.data()), std::streamsize(r.file.size()));
        if (!out.flush()) throw std::runtime_error(files[1] + ": cannot write");
        std::printf("quen-pic: %s: %d x %d at %d,%d, %d colours, dither %s%s, %zu bytes\n", files[1].c_str(),
                    arranged.width, arranged.height, opt.x, opt.y, r.colours,
                    quenpic::dither_name(r.dither).c_str(),
                    r.dither == quenpic::Dither::None ? "" : (" " + std::to_string(r.strength) + "%").c_str(),
                    r.file.size());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quen-pic: %s\n", e.what());
        return 1;
    }
}
