// quen-pic's reading and conversion on arbitrary bytes: a PNG or JPEG that decodes is scaled to
// the screen and converted into an MI3 file the player loads; everything else is a
// std::runtime_error with a message. The pixel limit holds before any large allocation, so the
// engine's memory limit turns an allocation without bound into a finding.
#include <stdexcept>
#include <vector>

#include "convert.h"
#include "fuzz/fuzz_support.h"
#include "pc98/mi3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    quenpic::Image img;
    try {
        img = quenpic::decode_image(bytes, "fuzz");
    } catch (const std::runtime_error&) {
        return 0;
    }
    fuzz::check(img.width > 0 && img.height > 0, "an empty picture decoded");
    fuzz::check(uint64_t(img.width) * uint64_t(img.height) <= quenpic::kMaxInputPixels, "over the pixel limit");
    fuzz::check(img.rgba.size() == size_t(img.width) * size_t(img.height) * 4, "pixels and size disagree");
    quenpic::Options opt;
    opt.geometry = quenpic::Geometry::Fit;
    opt.dither = quenpic::Dither::None;  // the quickest; the dithers have tests of their own
    try {
        quenpic::Image arranged = quenpic::arrange(img, opt);
        quenpic::Result r = quenpic::convert(arranged, opt);
        pc98::DecodedPicture pic;
        fuzz::check(r.file.size() <= quenpic::kMaxFileBytes, "an MI3 file over 64,000 bytes");
        fuzz::check(pc98::decode_mi3(r.file, pic), "an MI3 file the player refuses");
    } catch (const std::runtime_error&) {
        // A picture that does not fit 64,000 bytes undithered says so.
    }
    return 0;
}
