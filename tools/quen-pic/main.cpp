// quen-pic: the picture converter for authors. See doc/pictures.md.
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "convert.h"
#include "files/bounded_read.h"
#include "files/replace_file.h"
#include "host/png_writer.h"
#include "pc98/mi3.h"

namespace {

const char kUsage[] =
    "usage: quen-pic [options] INPUT [layers] OUTPUT.MI3   convert a PNG, JPEG or WebP picture\n"
    "       quen-pic preview PIC.MI3 OUT.png       show a picture as the player does\n"
    "options:\n"
    "  --fit            scale to fit 640 x 400, with black borders where the shape differs\n"
    "  --crop           scale to fill 640 x 400, cutting off what sticks out\n"
    "  --scale N        scale by N percent (decimals allowed), or --scale WxH to fit inside W x H\n"
    "  --nearest        scale by nearest neighbour (always done for whole multiples: 2x, 3x...)\n"
    "  --at X,Y         place a picture that fits at X,Y (default 0,0); the rest of the screen\n"
    "                   keeps what was there\n"
    "  --dither MODE    auto (default: the best-looking of the methods and strengths that fits\n"
    "                   64000 bytes), ordered, diffusion (error diffusion) or none\n"
    "  --strength N     strength of --dither ordered or diffusion in percent (default 100)\n"
    "  --palette LIST   use exactly these colours, in this order: an MI3 file, or a list of\n"
    "                   hex levels such as 000,F00,0F0,FFF\n"
    "  --free-colours   do not keep colour 0 black and colour 15 white\n"
    "  --no-simplify    never smooth the picture or use fewer colours to make it fit\n"
    "  --background C   what transparent parts of INPUT lie on (hex levels, default 000: black)\n"
    "  --weight N       how much INPUT's colours count in the palette (default 1)\n"
    "layers (each with the options after it, up to the next --layer or --inset):\n"
    "  --layer FILE     draw FILE, with its transparency, over what is before it\n"
    "    --at X,Y         its top-left corner on the screen (default 0,0)\n"
    "    --source-at X,Y  or in INPUT's own pixels, the layer scaled as INPUT is\n"
    "    --scale N|WxH    its own scale\n"
    "    --name NAME      a name for --inset ... --on NAME\n"
    "    --weight N       how much its colours count in the palette (default 8)\n"
    "  --inset FILE     write only what FILE changes in the scene, in the scene's colours\n"
    "    --on NAME        drawn on the layer of that name, scaled as it is\n"
    "    --at X,Y         at X,Y in that layer's own pixels (default 0,0)\n";

// The exit status 2 marks a wrong command line, apart from the 1 that main and preview return when
// the work itself fails. The text goes to stderr here, while main prints the same text to stdout
// when help was asked for.
int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// Fails in two ways. A file that can't be read throws, and main's handler prints the message; a
// picture that is refused, or an output that can't be written, is reported here. Both end in exit
// status 1.
int preview(const std::string& in, const std::string& out) {
    // Read no further than the player would: a larger file is refused as the player refuses it.
    std::vector<uint8_t> file;
    std::string why;
    bool read = files::read_bounded(in, quenpic::kMaxFileBytes, file, why);
    // rfind with position 0 matches at the start of the text only, so this is a prefix test. The
    // wording of why decides the case: if the reader's message for an oversized file stopped
    // beginning with "larger", such a file would be reported as one that can't be opened.
    bool larger = !read && why.rfind("larger", 0) == 0;
    if (!read && !larger) throw std::runtime_error(files::printable(in, 200) + ": cannot open: " + why);
    pc98::DecodedPicture pic;
    // The order matters: for an oversized file the first test already decides, so decode_mi3 is
    // not called on whatever the failed read left in file.
    if (larger || !pc98::decode_mi3(file, pic)) {
        std::fprintf(stderr, "quen-pic: %s: the player would refuse this picture (%s)\n",
                     files::printable(in, 200).c_str(), larger ? "larger than 64000 bytes" : "not a valid MI3 file");
        return 1;
    }
    // Drawn over a cleared screen in the colours the analog palette shows.
    pc98::RgbFrame frame;
    for (int y = 0; y < pic.height; ++y)
        for (int x = 0; x < pic.width; ++x) {
            const pc98::PaletteEntry& e = pic.palette[pic.indices[size_t(y) * size_t(pic.width) + size_t(x)]];
            // The frame is 640 pixels wide with 3 bytes a pixel and no padding. With pic.x = 8 and
            // pic.y = 2, the picture's first pixel goes to byte (2 * 640 + 8) * 3 = 3864.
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

}  // namespace

// Runs each conversion in a fixed order: parse, read, compose, convert, write. Every step reports
// failure by throwing, so the single handler below turns it into one line on stderr and exit
// status 1.
int main(int argc, char** argv) {
    try {
        // Tested before the options are parsed, so a first argument of exactly "preview" is taken
        // as the command, never as an input file. The count 4 is the program name, the word and
        // the two files.
        if (argc >= 2 && std::strcmp(argv[1], "preview") == 0) {
            if (argc != 4) return usage();
            return preview(argv[2], argv[3]);
        }
        quenpic::Command cmd = quenpic::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
        // Comes before the count of files, so that asking for help works without naming any.
        if (cmd.help) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (cmd.files.size() != 2) return usage();
        // A reference, not a copy: compose sets the position in these options to 0,0 when it fits
        // or crops the picture, and the conversion and the description below must see that final
        // position.
        quenpic::Options& opt = cmd.options;
        const std::vector<std::string>& files = cmd.files;
        std::vector<quenpic::Image> images{quenpic::read_image(files[0])};
        // The order is a contract with compose, which takes images[0] as the first picture and
        // images[i + 1] as the one for opt.layers[i].
        for (const quenpic::Layer& l : opt.layers) images.push_back(quenpic::read_image(l.file));
        quenpic::Scene scene = quenpic::compose(images, opt);
        // The inset's file is read only when there is one, and after the scene is composed,
        // because an inset is worked out as a change to the finished scene.
        quenpic::Result r = opt.inset ? quenpic::convert_inset(scene, quenpic::read_image(opt.inset->file), opt)
                                      : quenpic::convert(scene, opt);
        const quenpic::Image& arranged = scene.picture;
        // A new file renamed over the old one: never half a file, never written through a link.
        std::string why;
        // The output is touched only now, with the whole result in memory, so an error in reading,
        // composing or converting leaves an existing file as it was.
        if (!files::replace_file(files[1], r.file.data(), r.file.size(), why))
            throw std::runtime_error(files::printable(files[1], 200) + ": cannot write: " + why);
        std::printf("quen-pic: %s: %s\n", files[1].c_str(), quenpic::describe(arranged, opt, r).c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quen-pic: %s\n", e.what());
        return 1;
    }
}
