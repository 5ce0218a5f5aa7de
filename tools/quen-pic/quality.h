// How close a converted picture comes to the picture it was made from. Two measures, both on the
// picture as the screen shows it:
// - SSIM on luminance (Gaussian window, sigma 1.5): whether shapes, edges and texture survive;
// - PSNR after a Gaussian blur (sigma 0.7) of both pictures, over R, G and B: whether the colours
//   and shading come out right once the eye has mixed neighbouring dots, as it does at a normal
//   distance. The blur keeps a tenth of the contrast of a 2-pixel checkerboard but most of that
//   of coarser patterns, so a regular pattern of far-apart colours still counts against it.
#pragma once

#include <cstdint>
#include <vector>

#include "convert.h"

namespace quenpic {

struct Quality {
    double ssim = 0;  // 1 is identical
    double psnr = 0;  // dB, of the blurred pictures
};

// Blurs a plane of w x h values in place with a Gaussian of the given sigma (edges repeated).
void gaussian_blur(std::vector<float>& plane, int w, int h, float sigma);

// 8-bit RGB of an indexed picture.
std::vector<uint8_t> rgb_of_indices(const std::vector<uint8_t>& idx, const std::vector<Colour>& palette);

// The original, prepared once for many comparisons.
class Reference {
public:
    Reference(const std::vector<uint8_t>& rgb, int w, int h);
    Quality compare(const std::vector<uint8_t>& rgb) const;
    int width() const { return w_; }
    int height() const { return h_; }

private:
    int w_, h_;
    std::vector<float> y_, mu_, sq_;  // luminance, its local mean and local mean of squares
    std::vector<float> blurred_[3];   // R, G, B blurred
};

}  // namespace quenpic
