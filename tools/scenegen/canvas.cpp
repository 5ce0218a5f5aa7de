/*
 * Paints a 640 x 400 picture of palette indices and turns it into PNG bytes. The filled shapes
 * work out which pixels they cover, clip to the picture and ask a Shader for the colour of each
 * one; every pixel drawn ends in Canvas::set, which drops whatever is off the picture or outside
 * 0-15. Gradients do not blend: a position on a ramp becomes two neighbouring entries and a level
 * of 0-16, and dither picks one by pixel position. Noise depends on coordinates and seed alone, so
 * a scene comes out the same each time.
 */
#include "canvas.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace scenegen {

double clamp01(double v) {
    return v < 0 ? 0 : (v > 1 ? 1 : v);
}

// e0 and e1 must differ. With e0 above e1 the curve falls instead: smoothstep(10, 0, 2.5) has t =
// 0.75 and gives 0.84375.
double smoothstep(double e0, double e1, double v) {
    double t = clamp01((v - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}

int level_of(double t, int step) {
    // With step 2, t = 0.3 is 4.8 sixteenths, 2.4 steps, so level 4. A step that does not divide
    // 16 can overshoot (step 6 rounds t = 1 to 18), hence the cap below.
    int lv = int(std::lround(clamp01(t) * 16.0 / step)) * step;
    return std::min(lv, 16);
}

// The ramp needs at least one colour. With three colours and t = 0.7, p is 1.4, so ramp[1] and
// ramp[2] mix at level 6.
int ramp_at(const std::vector<int>& ramp, double t, int x, int y, int step) {
    if (ramp.size() == 1) return ramp[0];
    double p = clamp01(t) * double(ramp.size() - 1);
    // At t = 1, p is the last index; holding k one below it keeps ramp[k + 1] in range and gives
    // level 16, all last colour.
    size_t k = std::min(size_t(p), ramp.size() - 2);
    int lv = level_of(p - double(k), step);
    return dither(ramp[k], ramp[k + 1], lv, x, y);
}

Shader solid(int c) {
    return [c](int, int) { return c; };
}

// If a or b is -1, its share of the pattern leaves the picture showing through.
Shader mix(int a, int b, int level) {
    return [=](int x, int y) { return dither(a, b, level, x, y); };
}

Shader vramp(std::vector<int> ramp, double y0, double y1, double gamma, int step) {
    // The capture copies the ramp, so the shader may outlive the caller's vector. y0 and y1 must
    // differ.
    return [=](int x, int y) {
        double t = std::pow(clamp01((y + 0.5 - y0) / (y1 - y0)), gamma);
        return ramp_at(ramp, t, x, y, step);
    };
}

Shader hramp(std::vector<int> ramp, double x0, double x1, double gamma, int step) {
    return [=](int x, int y) {
        double t = std::pow(clamp01((x + 0.5 - x0) / (x1 - x0)), gamma);
        return ramp_at(ramp, t, x, y, step);
    };
}

uint32_t hash3(int32_t x, int32_t y, uint32_t seed) {
    // Unsigned arithmetic wraps by definition, so negative coordinates hash predictably too.
    uint32_t h = uint32_t(x) * 0x8da6b343u ^ uint32_t(y) * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    h *= 0x297a2d39u;
    h ^= h >> 15;
    return h;
}

double rand01(int32_t x, int32_t y, uint32_t seed) {
    // The top 24 bits over 2^24 give 0 up to just under 1.
    return (hash3(x, y, seed) >> 8) / 16777216.0;
}

double value_noise(double x, double y, uint32_t seed) {
    // floor, unlike a cast, keeps cells even below zero: -0.25 lies in cell -1 at 0.75.
    double fx = std::floor(x), fy = std::floor(y);
    int ix = int(fx), iy = int(fy);
    double tx = x - fx, ty = y - fy;
    // The eased weights are flat at the lattice points, so no creases show where cells meet.
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    double a = rand01(ix, iy, seed), b = rand01(ix + 1, iy, seed);
    double c = rand01(ix, iy + 1, seed), d = rand01(ix + 1, iy + 1, seed);
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

// Needs at least one octave, or the final division is 0 / 0. Three octaves weigh 0.5, 0.25 and
// 0.125, and dividing by their sum 0.875 keeps the result within 0-1.
double fbm(double x, double y, int octaves, uint32_t seed) {
    double sum = 0, amp = 0.5, norm = 0;
    for (int i = 0; i < octaves; ++i) {
        sum += amp * value_noise(x, y, seed + uint32_t(i) * 977u);
        norm += amp;
        x *= 2.03;
        y *= 2.03;
        amp *= 0.5;
    }
    return sum / norm;
}

// The background bypasses the check in set, so it must already be 0-15: encode packs two pixels
// into a byte.
Canvas::Canvas(const Palette& palette, int background)
    : palette_(palette), px_(size_t(kWidth) * kHeight, uint8_t(background)) {}

int Canvas::get(int x, int y) const {
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return -1;
    return px_[size_t(y) * kWidth + x];
}

void Canvas::set(int x, int y, int c) {
    if (c < 0 || c > 15 || x < 0 || y < 0 || x >= kWidth || y >= kHeight) return;
    px_[size_t(y) * kWidth + x] = uint8_t(c);
}

void Canvas::plot(int x, int y, const Shader& s) {
    set(x, y, s(x, y));
}

void Canvas::fill(const Shader& s) {
    rect(0, 0, kWidth - 1, kHeight - 1, s);
}

void Canvas::rect(int x0, int y0, int x1, int y1, const Shader& s) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, kWidth - 1);
    y1 = std::min(y1, kHeight - 1);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) plot(x, y, s);
}

void Canvas::rect_outline(int x0, int y0, int x1, int y1, int c) {
    rect(x0, y0, x1, y0, solid(c));
    rect(x0, y1, x1, y1, solid(c));
    rect(x0, y0, x0, y1, solid(c));
    rect(x1, y0, x1, y1, solid(c));
}

void Canvas::poly(const std::vector<Pt>& pts, const Shader& s) {
    if (pts.size() < 3) return;
    double miny = pts[0].y, maxy = pts[0].y;
    for (const Pt& p : pts) {
        miny = std::min(miny, p.y);
        maxy = std::max(maxy, p.y);
    }
    int ya = std::max(0, int(std::floor(miny))), yb = std::min(kHeight - 1, int(std::ceil(maxy)));
    std::vector<double> xs;
    for (int y = ya; y <= yb; ++y) {
        double cy = y + 0.5;
        xs.clear();
        for (size_t i = 0; i < pts.size(); ++i) {
            const Pt& a = pts[i];
            const Pt& b = pts[(i + 1) % pts.size()];
            // Counting only one end of an edge makes a vertex on the scan line count once where
            // the outline passes through it. Horizontal edges never match, so the division is
            // never by zero.
            if ((a.y <= cy && b.y > cy) || (b.y <= cy && a.y > cy))
                xs.push_back(a.x + (cy - a.y) * (b.x - a.x) / (b.y - a.y));
        }
        std::sort(xs.begin(), xs.end());
        for (size_t i = 0; i + 1 < xs.size(); i += 2) {
            // A pixel is covered when its centre is at or right of the left crossing and left of
            // the right one. Crossings 2.0 and 5.0 fill pixels 2 to 4, and a neighbour starting at
            // 5.0 begins at pixel 5, without gap or overlap.
            int xa = std::max(0, int(std::ceil(xs[i] - 0.5)));
            int xb = std::min(kWidth - 1, int(std::ceil(xs[i + 1] - 0.5)) - 1);
            for (int x = xa; x <= xb; ++x) plot(x, y, s);
        }
    }
}

void Canvas::ellipse(double cx, double cy, double rx, double ry, const Shader& s) {
    if (rx <= 0 || ry <= 0) return;
    int ya = std::max(0, int(std::floor(cy - ry))),
        yb = std::min(kHeight - 1, int(std::ceil(cy + ry)));
    for (int y = ya; y <= yb; ++y) {
        double dy = (y + 0.5 - cy) / ry;
        // The rounded-out bounds can include rows whose centre misses the ellipse; these would
        // take the root of a negative number.
        if (dy * dy > 1) continue;
        double half = rx * std::sqrt(1 - dy * dy);
        int xa = std::max(0, int(std::ceil(cx - half - 0.5)));
        int xb = std::min(kWidth - 1, int(std::ceil(cx + half - 0.5)) - 1);
        for (int x = xa; x <= xb; ++x) plot(x, y, s);
    }
}

void Canvas::line(int x0, int y0, int x1, int y1, int c) {
    int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
    int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    // err weighs both axes, with dy kept negative; both tests below may pass in one turn for a
    // diagonal step. From (0, 0) to (2, 1) it draws (0, 0), (1, 1), (2, 1).
    int err = dx + dy;
    for (;;) {
        set(x0, y0, c);
        if (x0 == x1 && y0 == y1) break;
        int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

void Canvas::thick_line(double x0, double y0, double x1, double y1, double w, const Shader& s) {
    double dx = x1 - x0, dy = y1 - y0, len = std::hypot(dx, dy);
    if (len == 0) return;
    // Half the width along the normal, to either side; the ends stay flat at the given points.
    double nx = -dy / len * w / 2, ny = dx / len * w / 2;
    poly({{x0 + nx, y0 + ny}, {x1 + nx, y1 + ny}, {x1 - nx, y1 - ny}, {x0 - nx, y0 - ny}}, s);
}

void Canvas::region(int x0, int y0, int x1, int y1, const std::function<bool(int, int)>& inside,
                    const Shader& s) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, kWidth - 1);
    y1 = std::min(y1, kHeight - 1);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            if (inside(x, y)) plot(x, y, s);
}

void Canvas::recolour(int x0, int y0, int x1, int y1, int from, const Shader& s) {
    region(
        x0, y0, x1, y1, [&](int x, int y) { return get(x, y) == from; }, s);
}

namespace {

void append_bytes(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

// Given no flush callback, libpng uses its stdio one, which would take the vector for a FILE.
void no_flush(png_structp) {}

std::vector<uint8_t> encode(const Palette& pal, const std::vector<uint8_t>& px, int filters) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, append_bytes, no_flush);
    png_set_compression_level(png, 9);
    png_set_compression_mem_level(png, 9);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
    png_set_IHDR(png, info, kWidth, kHeight, 4, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color entries[16];
    for (int i = 0; i < 16; ++i) {
        // 17 spreads 0-15 over 0-255 exactly: 9 becomes 153, 15 becomes 255.
        entries[i].red = png_byte(pal[size_t(i)].r * 17);
        entries[i].green = png_byte(pal[size_t(i)].g * 17);
        entries[i].blue = png_byte(pal[size_t(i)].b * 17);
    }
    png_set_PLTE(png, info, entries, 16);
    png_write_info(png, info);
    std::vector<png_byte> row(kWidth / 2);
    for (int y = 0; y < kHeight; ++y) {
        // The left pixel goes in the high half of the byte: indices 3 and 10 pack to 0x3A.
        const uint8_t* src = px.data() + size_t(y) * kWidth;
        for (int x = 0; x < kWidth / 2; ++x)
            row[size_t(x)] = png_byte(src[2 * x] << 4 | src[2 * x + 1]);
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace

std::vector<uint8_t> Canvas::encode_png() const {
    // A level of 16 would wrap in the byte (16 * 17 = 272), so such a palette yields an empty
    // result.
    for (const Rgb4& c : palette_)
        if (c.r > 15 || c.g > 15 || c.b > 15) return {};
    std::vector<uint8_t> plain = encode(palette_, px_, PNG_FILTER_NONE);
    std::vector<uint8_t> filtered = encode(palette_, px_, PNG_ALL_FILTERS);
    if (plain.empty()) return filtered;
    if (filtered.empty()) return plain;
    return filtered.size() < plain.size() ? filtered : plain;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes, std::string& err) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        err = path + ": " + std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Buffered bytes may reach the disk only at the close, so a full disk can first show here.
    if (std::fclose(f) != 0) ok = false;
    if (!ok) err = path + ": " + std::strerror(errno);
    return ok;
}

}  // namespace scenegen
