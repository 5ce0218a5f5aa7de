// scenegen [--preview] OUTDIR [N...]: draws the demo game's pictures as PIC000.png, PIC001.png,
// ... into OUTDIR (all of them, or only the numbers given) and fails if one would not fit a picture
// file. --preview also writes each picture under the title panel or the message window in both
// styles (PIC001-dark.png, PIC001-light.png), to check by eye that text on it stays readable.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "scenes.h"

namespace {

constexpr size_t kMaxPictureBytes = 64000;

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    bool preview = false;
    if (argc > 1 && std::string(argv[1]) == "--preview") {
        preview = true;
        first = 2;
    }
    if (argc <= first) {
        std::fprintf(stderr, "usage: scenegen [--preview] OUTDIR [N...]\n");
        return 2;
    }
    const std::string dir = argv[first];
    const auto& all = scenegen::scenes();
    std::vector<size_t> which;
    for (int i = first + 1; i < argc; ++i) {
        char* end = nullptr;
        unsigned long n = std::strtoul(argv[i], &end, 10);
        if (*argv[i] == '\0' || *end != '\0' || n >= all.size()) {
            std::fprintf(stderr, "scenegen: no picture %s\n", argv[i]);
            return 2;
        }
        which.push_back(n);
    }
    if (which.empty())
        for (size_t n = 0; n < all.size(); ++n) which.push_back(n);

    int status = 0;
    for (size_t n : which) {
        const scenegen::Canvas picture = all[n].draw();
        std::vector<uint8_t> png = picture.encode_png();
        char name[16];
        std::snprintf(name, sizeof name, "PIC%03zu.png", n);
        if (png.empty()) {
            std::fprintf(stderr, "scenegen: %s: cannot encode\n", name);
            status = 1;
            continue;
        }
        if (png.size() >= kMaxPictureBytes) {
            std::fprintf(stderr, "scenegen: %s (%s) is %zu bytes, must stay under %zu\n", name,
                         all[n].title, png.size(), kMaxPictureBytes);
            status = 1;
            continue;
        }
        std::string err;
        if (!scenegen::write_file(dir + "/" + name, png, err)) {
            std::fprintf(stderr, "scenegen: %s\n", err.c_str());
            status = 1;
            continue;
        }
        std::printf("%s %6zu bytes  %s\n", name, png.size(), all[n].title);
        if (!preview) continue;
        for (int style = 0; style < (n == 0 ? 1 : 2); ++style) {
            char pname[32];
            std::snprintf(pname, sizeof pname, "PIC%03zu-%s.png", n,
                          n == 0 ? "title" : (style ? "light" : "dark"));
            if (!scenegen::write_file(
                    dir + "/" + pname,
                    scenegen::with_window(picture, n == 0, style == 1).encode_png(), err)) {
                std::fprintf(stderr, "scenegen: %s\n", err.c_str());
                status = 1;
            }
        }
    }
    return status;
}
