// scenegen OUTDIR [N...]: draws the demo game's pictures as PIC000.png, PIC001.png, ... into
// OUTDIR (all of them, or only the numbers given) and fails if one would not fit a picture file.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "scenes.h"

namespace {

constexpr size_t kMaxPictureBytes = 64000;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: scenegen OUTDIR [N...]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const auto& all = scenegen::scenes();
    std::vector<size_t> which;
    for (int i = 2; i < argc; ++i) {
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
        std::vector<uint8_t> png = all[n].draw().encode_png();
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
    }
    return status;
}
