/*
 * Scores an indexed or otherwise converted picture against its original by comparing blurred
 * planes of floats. The Reference constructor does the original's share of the work once, and
 * compare then repeats only the candidate's share, changing no member. Both scores rest on
 * gaussian_blur: a blur of values, squares and products gives the local means, variances and
 * covariance for SSIM, and a narrower blur of each channel comes before the PSNR. The two sides
 * must use the same sigma and the same picture size, or their planes would not correspond.
 */
#include "quality.h"

#include <algorithm>
#include <cmath>

namespace quenpic {

namespace {

constexpr float kSigma = 1.5f;      // the SSIM window
constexpr float kEyeSigma = 0.7f;   // the blur before the PSNR

// The weights add up to 1, so the result stays on the 0-255 scale that the constants in compare
// assume.
std::vector<float> luminance(const std::vector<uint8_t>& rgb) {
    std::vector<float> y(rgb.size() / 3);
    for (size_t i = 0; i < y.size(); ++i)
        y[i] = 0.299f * rgb[3 * i] + 0.587f * rgb[3 * i + 1] + 0.114f * rgb[3 * i + 2];
    return y;
}

std::vector<float> channel(const std::vector<uint8_t>& rgb, int c) {
    std::vector<float> v(rgb.size() / 3);
    for (size_t i = 0; i < v.size(); ++i) v[i] = rgb[3 * i + size_t(c)];
    return v;
}

}  // namespace

// A 2-D Gaussian is the product of two 1-D ones, so a pass along rows and one along columns give
// the full blur at a cost that grows with the radius, not its square. A sigma or size of zero or
// less leaves the plane as it is.
void gaussian_blur(std::vector<float>& plane, int w, int h, float sigma) {
    if (sigma <= 0 || w <= 0 || h <= 0) return;
    // Three sigmas hold nearly all of the curve: 1.5 gives r = 5 and 11 weights, 0.7 gives r = 3
    // and 7 weights.
    const int r = std::max(1, int(std::ceil(3 * sigma)));
    std::vector<float> k(size_t(2 * r + 1));
    float sum = 0;
    for (int i = -r; i <= r; ++i) sum += k[size_t(i + r)] = std::exp(-float(i * i) / (2 * sigma * sigma));
    // Makes the weights add up to 1, so that a flat area keeps its value, at the edges too.
    for (float& v : k) v /= sum;
    std::vector<float> line(size_t(w + 2 * r));
    // Rows, each through a line padded with its edge values; then columns, a whole row at a
    // time from a copy, so that the inner loop runs along memory.
    for (int y = 0; y < h; ++y) {
        float* row = &plane[size_t(y) * size_t(w)];
        for (int x = -r; x < w + r; ++x) line[size_t(x + r)] = row[std::clamp(x, 0, w - 1)];
        for (int x = 0; x < w; ++x) {
            float s = 0;
            for (int i = 0; i <= 2 * r; ++i) s += k[size_t(i)] * line[size_t(x + i)];
            row[x] = s;
        }
    }
    // The column pass overwrites plane while later rows still need the row-blurred values above
    // them, hence the copy.
    const std::vector<float> rows = plane;
    for (int y = 0; y < h; ++y) {
        float* out = &plane[size_t(y) * size_t(w)];
        std::fill(out, out + w, 0.0f);
        for (int i = -r; i <= r; ++i) {
            const float* in = &rows[size_t(std::clamp(y + i, 0, h - 1)) * size_t(w)];
            const float ki = k[size_t(i + r)];
            for (int x = 0; x < w; ++x) out[x] += ki * in[x];
        }
    }
}

// Every index must be below palette.size(). A level of 0-15 times 17 covers the byte range
// exactly: 15 becomes 255.
std::vector<uint8_t> rgb_of_indices(const std::vector<uint8_t>& idx, const std::vector<Colour>& palette) {
    std::vector<uint8_t> rgb(idx.size() * 3);
    for (size_t i = 0; i < idx.size(); ++i)
        for (int c = 0; c < 3; ++c) rgb[3 * i + size_t(c)] = uint8_t(palette[idx[i]][size_t(c)] * 17);
    return rgb;
}

Reference::Reference(const std::vector<uint8_t>& rgb, int w, int h) : w_(w), h_(h) {
    y_ = luminance(rgb);
    mu_ = y_;
    gaussian_blur(mu_, w, h, kSigma);
    sq_.resize(y_.size());
    // Squares are taken before the blur: the blurred square less the square of the blurred value
    // is the local variance.
    for (size_t i = 0; i < y_.size(); ++i) sq_[i] = y_[i] * y_[i];
    gaussian_blur(sq_, w, h, kSigma);
    for (int c = 0; c < 3; ++c) {
        blurred_[c] = channel(rgb, c);
        gaussian_blur(blurred_[c], w, h, kEyeSigma);
    }
}

// Expects a picture of the original's size. An empty original gives the default scores.
Quality Reference::compare(const std::vector<uint8_t>& rgb) const {
    Quality q;
    const size_t n = y_.size();
    if (n == 0) return q;
    std::vector<float> y = luminance(rgb);
    std::vector<float> mu = y, sq(n), cross(n);
    for (size_t i = 0; i < n; ++i) sq[i] = y[i] * y[i], cross[i] = y[i] * y_[i];
    gaussian_blur(mu, w_, h_, kSigma);
    gaussian_blur(sq, w_, h_, kSigma);
    gaussian_blur(cross, w_, h_, kSigma);
    // SSIM's usual constants for a range of 255, about 6.5 and 58.5. They keep the quotient
    // defined where both pictures are black or flat.
    const double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
    double total = 0;
    for (size_t i = 0; i < n; ++i) {
        double ma = mu_[i], mb = mu[i];
        // Rounding in the float planes can make the variance of a flat area slightly negative, so
        // it is held at 0.
        double va = std::max(0.0, double(sq_[i]) - ma * ma), vb = std::max(0.0, double(sq[i]) - mb * mb);
        double cov = double(cross[i]) - ma * mb;
        total += ((2 * ma * mb + c1) * (2 * cov + c2)) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
    }
    q.ssim = total / double(n);
    double err = 0;
    for (int c = 0; c < 3; ++c) {
        std::vector<float> v = channel(rgb, c);
        gaussian_blur(v, w_, h_, kEyeSigma);
        for (size_t i = 0; i < n; ++i) {
            double d = double(v[i]) - blurred_[c][i];
            err += d * d;
        }
    }
    err /= double(3 * n);
    // The cap stands in for the infinite value of identical pictures. A mean squared error of
    // 65.025 gives 10 * log10(1000) = 30 dB.
    q.psnr = err <= 1e-10 ? 99.0 : std::min(99.0, 10 * std::log10(255.0 * 255.0 / err));
    return q;
}

}  // namespace quenpic
