// A 640 x 400 picture of palette indices and the few drawing operations the scenes are made of:
// flat shapes filled through a shader, ordered (Bayer) dithering between two colours, ramps of
// colours dithered into gradients, and value noise for the shapes of clouds, leaves and grain.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace scenegen {

constexpr int kWidth = 640;
constexpr int kHeight = 400;

// One palette entry as the player holds it: three 4-bit levels, 0-15.
struct Rgb4 {
    uint8_t r, g, b;
};
using Palette = std::array<Rgb4, 16>;

// A shader gives the colour of pixel (x, y), or -1 to leave the pixel as it is.
using Shader = std::function<int(int x, int y)>;

struct Pt {
    double x, y;
};

// 4x4 Bayer threshold, 0-15.
inline int bayer4(int x, int y) {
    static constexpr int m[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    return m[y & 3][x & 3];
}

// Colour a or b at (x, y) so that b covers `level` sixteenths of an area (0 = all a, 16 = all b).
inline int dither(int a, int b, int level, int x, int y) {
    return bayer4(x, y) < level ? b : a;
}

// Level 0-16 for a fraction, rounded to a multiple of `step` sixteenths so that a gradient keeps
// to a few clean patterns (step 4: 0, 25, 50, 75, 100 %).
int level_of(double t, int step = 2);

// Colour at position t (0-1) along a ramp of colours, dithered between neighbours.
int ramp_at(const std::vector<int>& ramp, double t, int x, int y, int step = 2);

Shader solid(int c);
Shader mix(int a, int b, int level);
// Vertical and horizontal ramps from y0 (or x0), t = 0, to y1 (or x1), t = 1, with t^gamma.
Shader vramp(std::vector<int> ramp, double y0, double y1, double gamma = 1.0, int step = 2);
Shader hramp(std::vector<int> ramp, double x0, double x1, double gamma = 1.0, int step = 2);

// Deterministic hashing and noise.
uint32_t hash3(int32_t x, int32_t y, uint32_t seed);
double rand01(int32_t x, int32_t y, uint32_t seed);
double value_noise(double x, double y, uint32_t seed);
double fbm(double x, double y, int octaves, uint32_t seed);

double clamp01(double v);
double smoothstep(double e0, double e1, double v);

class Canvas {
public:
    explicit Canvas(const Palette& palette, int background = 0);

    const Palette& palette() const { return palette_; }
    int get(int x, int y) const;
    void set(int x, int y, int c);
    void plot(int x, int y, const Shader& s);

    void fill(const Shader& s);
    // Inclusive pixel rectangle.
    void rect(int x0, int y0, int x1, int y1, const Shader& s);
    void rect_outline(int x0, int y0, int x1, int y1, int c);
    // Polygon filled at pixel centres (even-odd rule).
    void poly(const std::vector<Pt>& pts, const Shader& s);
    void ellipse(double cx, double cy, double rx, double ry, const Shader& s);
    void circle(double cx, double cy, double r, const Shader& s) { ellipse(cx, cy, r, r, s); }
    void line(int x0, int y0, int x1, int y1, int c);
    // A line as a quadrilateral of the given width.
    void thick_line(double x0, double y0, double x1, double y1, double w, const Shader& s);
    // Every pixel for which inside(x, y) holds, in the given bounds.
    void region(int x0, int y0, int x1, int y1, const std::function<bool(int, int)>& inside,
                const Shader& s);
    // Replace colour `from` by the shader's colour inside a rectangle.
    void recolour(int x0, int y0, int x1, int y1, int from, const Shader& s);

    // The PNG file (indexed colour, 4 bits a pixel, 16 palette entries) as bytes: the smaller of
    // the unfiltered and the adaptively filtered encoding.
    std::vector<uint8_t> encode_png() const;

private:
    Palette palette_;
    std::vector<uint8_t> px_;
};

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes, std::string& err);

}  // namespace scenegen
