#include "scenes.h"

#include <algorithm>
#include <cmath>

namespace scenegen {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Scatters single-pixel points: each pixel of the area is lit with probability p.
void sprinkle(Canvas& c, int x0, int y0, int x1, int y1, double p, uint32_t seed,
              const std::function<int(int, int, double)>& colour) {
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            double r = rand01(x, y, seed);
            if (r < p) c.set(x, y, colour(x, y, r / p));
        }
}

// A shader that lays colour c over the given sixteenths of the pixels and keeps the rest.
Shader veil(int colour, int level) {
    return [=](int x, int y) { return bayer4(x, y) < level ? colour : -1; };
}

// A small four-pointed sparkle.
void sparkle(Canvas& c, int x, int y, int arm, int core, int ray) {
    c.set(x, y, core);
    for (int i = 1; i <= arm; ++i) {
        c.set(x - i, y, ray);
        c.set(x + i, y, ray);
        c.set(x, y - i, ray);
        c.set(x, y + i, ray);
    }
}

// Horizontal glints on water: short dashes whose probability and length follow weight(x, y).
void glints(Canvas& c, int x0, int y0, int x1, int y1, uint32_t seed,
            const std::function<double(int, int)>& weight, int colour, int step = 3) {
    for (int y = y0; y <= y1; y += step) {
        for (int x = x0; x <= x1;) {
            double w = weight(x, y);
            double r = rand01(x, y, seed);
            if (w > 0 && r < w * 0.25) {
                int len =
                    2 + int(rand01(x, y, seed + 1) * (3 + w * 14 * (y - y0 + 20) / (y1 - y0 + 20)));
                c.rect(x, y, std::min(x + len, x1), y, solid(colour));
                x += len + 3;
            } else {
                x += 2;
            }
        }
    }
}

// Lit underside of a cloud: the pixels of the mask whose neighbour `depth` rows down is outside.
void cloud(Canvas& c, int x0, int y0, int x1, int y1, const std::function<bool(int, int)>& mask,
           const Shader& body, const Shader& rim, int depth) {
    c.region(
        x0, y0, x1, y1, [&](int x, int y) { return mask(x, y); },
        [&](int x, int y) { return mask(x, y + depth) ? body(x, y) : rim(x, y); });
}

// ---------------------------------------------------------------------------------------------
// 0: the town across the bay at dusk; the lower middle stays quiet for the title menu.
Canvas title_dusk() {
    // clang-format off
    enum { K, NAVY, INDIGO, VIOLET, MAUVE, ROSE, ORANGE, GOLD, HILL, CAPE, SEA_D, SEA_M, SEA_L,
           WALL, LAMP, WHITE };
    // clang-format on
    const Palette pal = {{
        {0, 0, 0},    // K
        {1, 1, 4},    // NAVY
        {3, 2, 6},    // INDIGO
        {6, 3, 8},    // VIOLET
        {10, 4, 8},   // MAUVE
        {14, 6, 6},   // ROSE
        {15, 9, 4},   // ORANGE
        {15, 13, 7},  // GOLD
        {1, 1, 3},    // HILL
        {4, 2, 6},    // CAPE
        {1, 2, 5},    // SEA_D
        {3, 3, 8},    // SEA_M
        {9, 5, 9},    // SEA_L
        {3, 2, 5},    // WALL
        {15, 11, 3},  // LAMP
        {15, 15, 15}  // WHITE
    }};
    Canvas c(pal, K);
    constexpr int horizon = 262;
    constexpr double sunx = 520;
    const std::vector<int> sky_ramp = {NAVY, INDIGO, VIOLET, MAUVE, ROSE, ORANGE, GOLD};
    auto sky_t = [&](int x, int y) {
        double t = std::pow(clamp01(y / double(horizon)), 1.5);
        double glow = std::exp(-std::pow((x - sunx) / 210.0, 2)) * smoothstep(60, horizon, y);
        return clamp01(t * 0.86 + glow * 0.22);
    };
    Shader sky = [&](int x, int y) { return ramp_at(sky_ramp, sky_t(x, y), x, y, 2); };
    c.rect(0, 0, kWidth - 1, horizon - 1, sky);

    // Stars in the darkest sky, and a young moon.
    sprinkle(c, 0, 0, kWidth - 1, 120, 0.0022, 11, [&](int x, int y, double r) -> int {
        if (y > 40 + 60 * rand01(x, 0, 5)) return c.get(x, y);
        return r < 0.3 ? WHITE : SEA_L;
    });
    sparkle(c, 92, 34, 2, WHITE, SEA_L);
    sparkle(c, 430, 22, 1, WHITE, SEA_L);
    c.circle(176, 62, 13, solid(GOLD));
    c.circle(181, 58, 12.5, sky);

    // Long strata of cloud lit from below by the set sun.
    auto strata = [&](double cy, double h, double xa, double xb, uint32_t seed) {
        return [=](int x, int y) {
            if (x < xa || x > xb) return false;
            double env = std::sin(kPi * (x - xa) / (xb - xa));
            double d = std::abs(y - cy) / (h * (0.35 + 0.65 * env));
            return d < 1 && fbm(x / 70.0, y / 9.0, 3, seed) > 0.35 + 0.4 * d;
        };
    };
    cloud(
        c, 260, 120, 639, 175, strata(148, 14, 270, 700, 3),
        [&](int x, int y) { return ramp_at(sky_ramp, sky_t(x, y) - 0.22, x, y, 4); },
        [&](int x, int y) { return ramp_at(sky_ramp, sky_t(x, y) + 0.18, x, y, 4); }, 3);
    cloud(
        c, 0, 185, 420, 225, strata(205, 10, -40, 380, 8),
        [&](int x, int y) { return ramp_at(sky_ramp, sky_t(x, y) - 0.2, x, y, 4); },
        [&](int x, int y) { return ramp_at(sky_ramp, sky_t(x, y) + 0.12, x, y, 4); }, 2);
    cloud(
        c, 380, 205, 639, 240, strata(222, 7, 400, 660, 21),
        [&](int x, int y) { return ramp_at(sky_ramp, sky_t(x, y) - 0.16, x, y, 4); },
        [&](int x, int y) { return ramp_at(sky_ramp, sky_t(x, y) + 0.1, x, y, 4); }, 2);

    // The far cape with its lighthouse.
    auto cape_y = [](int x) {
        return horizon - 12 * smoothstep(470, 560, x) - 4 * fbm(x / 30.0, 0, 2, 4);
    };
    c.region(
        460, 230, 639, horizon - 1, [&](int x, int y) { return y >= cape_y(x); }, solid(CAPE));
    c.rect(600, 233, 602, 250, solid(CAPE));
    c.rect(599, 231, 603, 232, solid(CAPE));
    sparkle(c, 601, 230, 3, WHITE, GOLD);

    // The town: rows of houses climbing the hill, each row in front of the one above it.
    auto hill_y = [](double x) { return horizon - 118 * std::pow(clamp01(1 - x / 380.0), 1.25); };
    c.region(
        0, 130, 400, horizon - 1,
        [&](int x, int y) { return y >= hill_y(x) + 3 * (fbm(x / 25.0, 1, 2, 9) - 0.5); },
        solid(HILL));
    // Trees along the ridge.
    for (int i = 0; i < 14; ++i) {
        double x = 8 + i * 23 + 8 * rand01(i, 0, 31);
        double y = hill_y(x) + 2;
        c.ellipse(x, y, 9 + 4 * rand01(i, 1, 31), 7 + 3 * rand01(i, 2, 31), solid(HILL));
    }
    for (int row = 0; row < 6; ++row) {
        uint32_t seed = 100 + uint32_t(row);
        double x = -10 + 13 * rand01(row, 9, seed);
        while (x < 380) {
            double w = 16 + 16 * rand01(int(x), row, seed);
            double base = hill_y(x + w / 2) + 10 + row * 17;
            if (base > horizon + 1) break;
            double h = 10 + 8 * rand01(int(x), row + 7, seed);
            double top = base - h;
            int xa = int(x), xb = int(x + w);
            c.rect(xa, int(top), xb, std::min(int(base) + 30, horizon - 1), solid(WALL));
            // Roof: a gable or a low hip, its sunward slope catching the last light.
            double ridge = top - 5 - 4 * rand01(xa, row, seed + 3);
            if (rand01(xa, row, seed + 4) < 0.5) {
                c.poly({{x - 3, top + 1}, {x + w / 2, ridge}, {x + w + 3, top + 1}}, solid(HILL));
                c.line(int(x + w / 2), int(ridge), int(x + w + 3), int(top + 1), CAPE);
            } else {
                c.poly({{x - 3, top + 1}, {x + 4, ridge}, {x + w - 4, ridge}, {x + w + 3, top + 1}},
                       solid(HILL));
                c.line(int(x + 4), int(ridge), int(x + w - 4), int(ridge), CAPE);
                c.line(int(x + w - 4), int(ridge), int(x + w + 3), int(top + 1), CAPE);
            }
            // Lit windows.
            for (int wx = xa + 3; wx + 3 < xb; wx += 7)
                if (rand01(wx, row, seed + 5) < 0.45) {
                    int wy = int(top) + 4;
                    c.rect(wx, wy, wx + 2, wy + 3,
                           solid(rand01(wx, row, seed + 6) < 0.8 ? LAMP : GOLD));
                }
            x += w + 2 + 10 * rand01(xa, row, seed + 7);
        }
    }
    // The sea wall at the foot of the town.
    c.rect(0, horizon - 3, 385, horizon - 1, solid(HILL));
    for (int x = 0; x < 380; x += 37 + int(20 * rand01(x, 0, 77)))
        c.rect(x, horizon - 5, x + 1, horizon - 2, solid(LAMP));

    // A pine bough reaching in from the upper right frames the sky.
    c.thick_line(640, 6, 560, 34, 5, solid(K));
    c.thick_line(600, 20, 520, 22, 3, solid(K));
    c.thick_line(575, 29, 530, 58, 3, solid(K));
    for (const auto& tuft : {std::array<double, 4>{612, 12, 34, 12},
                             {560, 26, 30, 10},
                             {518, 20, 22, 8},
                             {530, 56, 24, 8},
                             {590, 44, 28, 10},
                             {640, 34, 22, 12}}) {
        const double px = tuft[0], py = tuft[1], rx = tuft[2], ry = tuft[3];
        c.region(
            int(px - rx - 2), int(py - ry - 4), int(px + rx + 2), int(py + ry + 4),
            [&](int x, int y) {
                double a = std::atan2(y - py, x - px);
                double jag = 0.75 + 0.35 * value_noise(a * 7 + px, py, 9) + 0.15 * std::sin(a * 19);
                return std::hypot((x - px) / rx, (y - py) / ry) < jag;
            },
            solid(K));
    }
    // The sea: glow under the sky, darker toward the shore.
    c.rect(0, horizon, kWidth - 1, kHeight - 1, [&](int x, int y) {
        double t = clamp01((y - horizon) / 110.0);
        double glow = std::exp(-std::pow((x - sunx) / 170.0, 2)) * (1 - t);
        return ramp_at({SEA_L, SEA_M, SEA_D, SEA_D, K}, clamp01(std::pow(t, 0.7) - glow * 0.35), x,
                       y, 4);
    });
    glints(
        c, 300, horizon + 2, kWidth - 1, 330, 41,
        [&](int x, int y) {
            return std::exp(-std::pow((x - sunx) / 110.0, 2)) * (1 - (y - horizon) / 80.0);
        },
        ORANGE);
    glints(
        c, 0, horizon + 3, kWidth - 1, 320, 43,
        [&](int, int y) { return 0.35 * (1 - (y - horizon) / 60.0); }, SEA_L, 4);
    // Reflections of the sea-wall lamps, broken by the swell.
    for (int x = 0; x < 380; x += 37 + int(20 * rand01(x, 0, 77)))
        for (int y = horizon + 1; y < horizon + 34; y += 2) {
            int jx = x + int(3 * (rand01(x, y, 78) - 0.5));
            int len = 1 + int(3 * rand01(x, y, 79) * (1 - (y - horizon) / 34.0));
            c.rect(jx - len / 2, y, jx + len / 2 + 1, y, solid(y < horizon + 14 ? LAMP : ORANGE));
        }
    return c;
}

// A cumulus cloud made of round puffs over a flat base, lit from above.
struct Puff {
    double x, y, r;
};
void cumulus(Canvas& c, const std::vector<Puff>& puffs, double base, const std::vector<int>& ramp,
             uint32_t seed) {
    double top = base;
    int x0 = kWidth, x1 = 0;
    for (const Puff& p : puffs) {
        top = std::min(top, p.y - p.r);
        x0 = std::min(x0, int(p.x - p.r));
        x1 = std::max(x1, int(p.x + p.r));
    }
    c.region(
        x0, int(top), x1, int(base),
        [&](int x, int y) {
            if (y > base) return false;
            for (const Puff& p : puffs)
                if (std::hypot(x - p.x, (y - p.y) * 1.1) < p.r) return true;
            return false;
        },
        [&](int x, int y) {
            // Depth into the cloud from its nearest puff's upper edge, and toward the base.
            double lit = 1;
            for (const Puff& p : puffs) {
                double d = std::hypot(x - (p.x - p.r * 0.3), y - (p.y - p.r * 0.5)) / (p.r * 1.25);
                lit = std::min(lit, d);
            }
            double t = 0.55 * lit + 0.6 * smoothstep(top, base, y) - 0.15 +
                       0.15 * fbm(x / 9.0, y / 9.0, 2, seed);
            return ramp_at(ramp, t, x, y, 4);
        });
}

// Glyphs for signs, twelve pixels square, drawn for this project.
// clang-format off
const char* const kGlyphU[12] = {
    "....####....",
    "......###...",
    "............",
    "............",
    "..######....",
    ".##.....##..",
    ".........##.",
    ".........##.",
    "........##..",
    "......###...",
    "...####.....",
    "............",
};
const char* const kGlyphMi[12] = {
    ".######.....",
    ".....##.....",
    "....##......",
    "...##....##.",
    "...##....##.",
    "..#######.##",
    ".##.##...##.",
    "##..##...##.",
    "##.##....###",
    ".###.....##.",
    ".......##...",
    "......##....",
};
const char* const kGlyphBe[12] = {
    ".........#.#",
    "..........#.",
    "....##.....#",
    "...####.....",
    "..##..##....",
    ".##....##...",
    "##......##..",
    "#........##.",
    "..........##",
    "...........#",
    "............",
    "............",
};
// clang-format on

void glyph(Canvas& c, const char* const rows[12], int x, int y, int scale, int colour) {
    for (int r = 0; r < 12; ++r)
        for (int k = 0; k < 12; ++k)
            if (rows[r][k] == '#')
                c.rect(x + k * scale, y + r * scale, x + k * scale + scale - 1,
                       y + r * scale + scale - 1, solid(colour));
}

// A gull: two short wings.
void gull(Canvas& c, int x, int y, int span, int colour) {
    c.line(x - span, y - span / 3, x - span / 2, y - span / 2, colour);
    c.line(x - span / 2, y - span / 2, x, y, colour);
    c.line(x, y, x + span / 2, y - span / 2, colour);
    c.line(x + span / 2, y - span / 2, x + span, y - span / 3, colour);
}

// ---------------------------------------------------------------------------------------------
// 1: a one-platform station facing the sea, on a clear morning.
Canvas station_morning() {
    // clang-format off
    enum { K, SHADOW, GREY_D, GREY, GREY_L, SKY, SKY_P, SKY_H, SEA_D, SEA_M, YELLOW, GREEN_D,
           GREEN, RUST, TAN, WHITE };
    // clang-format on
    const Palette pal = {{
        {0, 0, 0},     // K
        {2, 3, 5},     // SHADOW
        {5, 6, 7},     // GREY_D
        {8, 9, 10},    // GREY
        {11, 12, 12},  // GREY_L
        {5, 10, 15},   // SKY
        {9, 13, 15},   // SKY_P
        {13, 15, 15},  // SKY_H
        {1, 5, 10},    // SEA_D
        {3, 8, 12},    // SEA_M
        {15, 13, 2},   // YELLOW
        {3, 6, 3},     // GREEN_D
        {6, 10, 4},    // GREEN
        {10, 4, 3},    // RUST
        {12, 9, 5},    // TAN
        {15, 15, 15}   // WHITE
    }};
    Canvas c(pal, K);
    constexpr int horizon = 196, fence_top = 226, floor_top = 284;
    c.rect(0, 0, kWidth - 1, horizon - 1, vramp({SKY, SKY_P, SKY_H}, 0, horizon, 1.2, 2));
    cumulus(c, {{292, 96, 18}, {318, 78, 26}, {350, 88, 22}, {374, 102, 14}, {272, 108, 11}}, 114,
            {WHITE, SKY_H, SKY_P, SKY}, 1);
    cumulus(c, {{250, 166, 14}, {272, 158, 18}, {296, 166, 13}}, 172, {WHITE, SKY_H, SKY_P}, 2);
    cumulus(c, {{610, 60, 16}, {632, 52, 20}}, 68, {WHITE, SKY_H, SKY_P}, 3);
    gull(c, 420, 48, 8, GREY_D);
    gull(c, 446, 62, 6, GREY_D);

    // A hazy island on the horizon, then the sea, brighter far off.
    c.region(
        60, horizon - 14, 230, horizon - 1,
        [](int x, int y) {
            double h = 12 * std::sin(kPi * (x - 60) / 170.0) * (0.8 + 0.2 * fbm(x / 12.0, 0, 2, 6));
            return y >= horizon - h;
        },
        mix(SKY_P, SEA_M, 8));
    c.rect(0, horizon, kWidth - 1, fence_top + 40,
           vramp({SEA_M, SEA_D}, horizon, fence_top + 30, 0.8, 4));
    glints(
        c, 0, horizon + 2, kWidth - 1, fence_top + 30, 51,
        [](int x, int) { return 0.45 + 0.55 * std::exp(-std::pow((x - 470) / 90.0, 2)); }, WHITE,
        3);
    c.rect(0, horizon, kWidth - 1, horizon, solid(SKY_H));

    // A green bank and the fence along the back of the platform.
    c.region(
        0, fence_top + 10, kWidth - 1, floor_top - 1,
        [&](int x, int y) { return y >= fence_top + 22 + 6 * fbm(x / 14.0, 0, 3, 12); },
        [&](int x, int y) {
            return dither(GREEN, GREEN_D, level_of((y - fence_top - 22) / 30.0, 4), x, y);
        });
    for (int x = 6; x < kWidth; x += 44) {
        c.rect(x, fence_top, x + 3, floor_top - 1, solid(WHITE));
        c.rect(x + 3, fence_top + 2, x + 4, floor_top - 1, solid(GREY));
    }
    for (int ry : {fence_top + 8, fence_top + 30}) {
        c.rect(0, ry, kWidth - 1, ry + 2, solid(WHITE));
        c.rect(0, ry + 3, kWidth - 1, ry + 3, solid(GREY));
    }

    // The platform: bright concrete with seams that widen toward the viewer.
    c.rect(0, floor_top, kWidth - 1, kHeight - 1,
           vramp({GREY_L, GREY}, floor_top, kHeight, 1.0, 4));
    c.rect(0, floor_top, kWidth - 1, floor_top + 1, solid(GREY_D));
    for (double y = floor_top + 12, gap = 14; y < kHeight; gap *= 1.35, y += gap)
        c.rect(0, int(y), kWidth - 1, int(y), mix(GREY_L, GREY_D, 8));
    for (int i = -12; i <= 12; ++i) {
        double xa = 320 + i * 40.0, xb = 320 + i * 110.0;
        c.thick_line(xa, floor_top + 2, xb, kHeight, 1, mix(GREY, GREY_D, 8));
    }

    // The shelter on the left: a rust-red roof on two posts, a plank wall and a bench.
    c.rect(0, 150, 236, floor_top + 2, [&](int x, int y) {
        return (x % 18 == 0) ? RUST : dither(TAN, RUST, y < 158 ? 8 : 2, x, y);
    });
    c.rect(0, 150, 236, 153, solid(RUST));
    c.rect(0, 32, 250, 38, solid(RUST));
    c.poly({{0, 20}, {262, 20}, {250, 32}, {0, 32}}, solid(RUST));
    c.poly({{0, 8}, {256, 8}, {262, 20}, {0, 20}}, mix(RUST, GREY_D, 6));
    c.rect(0, 38, 244, 46, solid(SHADOW));
    for (int px : {14, 220}) {
        c.rect(px, 46, px + 9, 352, solid(GREY));
        c.rect(px + 6, 46, px + 9, 352, solid(GREY_D));
        c.rect(px, 46, px + 1, 352, solid(GREY_L));
    }
    // The roof's shadow on the floor.
    c.poly({{0, floor_top}, {236, floor_top}, {300, kHeight}, {0, kHeight}}, [&](int x, int y) {
        int v = c.get(x, y);
        return v == GREY_L ? dither(GREY, GREY_D, 4, x, y) : (v == GREY ? GREY_D : v);
    });
    // Bench.
    c.rect(40, 224, 196, 230, solid(TAN));
    c.rect(40, 231, 196, 232, solid(RUST));
    c.rect(40, 244, 196, 252, solid(TAN));
    c.rect(40, 253, 196, 255, solid(RUST));
    for (int bx : {50, 180}) c.rect(bx, 256, bx + 4, 278, solid(SHADOW));
    c.rect(40, 276, 196, 279, mix(GREY_D, SHADOW, 8));

    // The station's name board on two posts: うみべ, with the line's colour below.
    const int sx = 380, sy = 86;
    for (int px : {sx + 20, sx + 176}) {
        c.rect(px, sy + 64, px + 5, floor_top + 28, solid(GREY_D));
        c.rect(px, sy + 64, px + 1, floor_top + 28, solid(GREY));
    }
    c.rect(sx + 16, floor_top + 26, sx + 190, floor_top + 30, mix(GREY, GREY_D, 8));
    c.rect(sx - 2, sy - 2, sx + 202, sy + 66, solid(GREY_D));
    c.rect(sx, sy, sx + 200, sy + 64, solid(WHITE));
    c.rect(sx, sy + 44, sx + 200, sy + 50, solid(SEA_M));
    glyph(c, kGlyphU, sx + 40, sy + 8, 3, K);
    glyph(c, kGlyphMi, sx + 82, sy + 8, 3, K);
    glyph(c, kGlyphBe, sx + 124, sy + 8, 3, K);
    c.rect(sx + 8, sy + 55, sx + 44, sy + 58, solid(GREY_D));
    c.rect(sx + 156, sy + 55, sx + 192, sy + 58, solid(GREY_D));
    c.rect(sx + 1, sy + 65, sx + 200, sy + 66, solid(GREY));
    return c;
}

// A pinhole camera at the origin looking along +z, y pointing down.
struct Vec {
    double x, y, z;
};
struct Camera {
    double cx, cy, f;
    Pt at(Vec v) const { return {cx + f * v.x / v.z, cy + f * v.y / v.z}; }
    Vec ray(int x, int y) const { return {(x + 0.5 - cx) / f, (y + 0.5 - cy) / f, 1}; }
};

// ---------------------------------------------------------------------------------------------
// 2: a classroom after school, evening sun through the windows on the left.
Canvas classroom() {
    // clang-format off
    enum { K, BROWN_K, SHADE, WALL, WALL_L, SUN, ORANGE, ROSE, SEA, BOARD, CHALK, WOOD_D, WOOD,
           METAL, WOOD_L, WHITE };
    // clang-format on
    const Palette pal = {{
        {0, 0, 0},    // K
        {3, 2, 2},    // BROWN_K
        {6, 4, 4},    // SHADE
        {9, 7, 6},    // WALL
        {12, 10, 8},  // WALL_L
        {15, 13, 9},  // SUN
        {15, 9, 4},   // ORANGE
        {11, 6, 7},   // ROSE
        {6, 4, 7},    // SEA
        {2, 5, 4},    // BOARD
        {8, 10, 8},   // CHALK
        {6, 3, 2},    // WOOD_D
        {10, 6, 3},   // WOOD
        {4, 4, 5},    // METAL
        {14, 10, 5},  // WOOD_L
        {15, 15, 15}  // WHITE
    }};
    Canvas c(pal, K);
    const Camera cam{390, 160, 300};
    constexpr double left = -4.2, right = 3.2, ceil_y = -1.9, floor_y = 1.3, front = 8;
    // Light from the windows travels right, down and toward the viewer.
    const Vec light = {1, 0.62, -0.5};
    auto in_pane = [](double y, double z) {
        if (z < 0.6 || z > 7.7 || y < -1.65 || y > 0.35) return false;
        double u = std::fmod(z - 0.6, 1.775);
        if (u < 0.07 || std::abs(y + 0.95) < 0.03) return false;
        return true;
    };
    auto sunlit = [&](Vec p) {
        double s = (p.x - left) / light.x;
        return in_pane(p.y - s * light.y, p.z - s * light.z);
    };
    // The sun as seen through the glass: lower than the light on the floor would put it, so that
    // it shows in the window.
    const double sv = std::hypot(4.2, std::hypot(0.9, 4.6));
    const Vec sun = {-4.2 / sv, -0.9 / sv, 4.6 / sv};

    c.fill([&](int x, int y) -> int {
        Vec d = cam.ray(x, y);
        double t = front;
        int face = 0;  // 0 front, 1 left, 2 right, 3 ceiling, 4 floor
        if (d.x < 0 && left / d.x < t) t = left / d.x, face = 1;
        if (d.x > 0 && right / d.x < t) t = right / d.x, face = 2;
        if (d.y < 0 && ceil_y / d.y < t) t = ceil_y / d.y, face = 3;
        if (d.y > 0 && floor_y / d.y < t) t = floor_y / d.y, face = 4;
        Vec p = {d.x * t, d.y * t, d.z * t};
        // Darker toward the back of the room and near the viewer's feet.
        double dim = clamp01((p.z - 2) / 7);
        switch (face) {
            case 0: {
                if (p.x > -2.6 && p.x < 1.7 && p.y > -1.2 && p.y < 0.0) {
                    if (p.x < -2.55 || p.x > 1.65 || p.y < -1.16) return WOOD_D;
                    double chalk = fbm(p.x * 9, p.y * 14, 2, 7);
                    bool writing = p.y > -1.05 && p.y < -0.45 && p.x > -2.2 && p.x < -0.6 &&
                                   std::fmod(p.y + 2, 0.16) < 0.05 && chalk > 0.45;
                    return writing ? CHALK : dither(BOARD, CHALK, chalk > 0.72 ? 2 : 0, x, y);
                }
                if (p.x > -2.6 && p.x < 1.7 && p.y >= 0.0 && p.y < 0.05) return WALL;
                if (std::hypot(p.x + 0.45, p.y + 1.5) < 0.2)
                    return std::hypot(p.x + 0.45, p.y + 1.5) > 0.17 ? METAL : WHITE;
                if (p.y > 1.1) return WOOD_D;
                return dither(WALL, SHADE, level_of(0.3 + dim * 0.3, 4), x, y);
            }
            case 1: {
                if (in_pane(p.y, p.z)) {
                    double len = std::hypot(d.x, std::hypot(d.y, d.z));
                    double e = -d.y / len;
                    double ang = std::acos((d.x * sun.x + d.y * sun.y + d.z * sun.z) / len);
                    if (ang < 0.028) return WHITE;
                    if (ang < 0.045) return SUN;
                    if (e < 0.035) {
                        if (e > 0.022) return SHADE;  // the far shore
                        double g = std::exp(
                            -std::pow(std::atan2(d.z, -d.x) - std::atan2(sun.z, -sun.x), 2) * 20);
                        bool glint = y % 3 == 0 && value_noise(x / 5.0, y, 3) < g * 0.6;
                        return glint ? ORANGE : dither(SEA, ROSE, level_of(g * 0.8, 4), x, y);
                    }
                    double glow = std::exp(-ang * ang * 40);
                    return ramp_at({ROSE, ORANGE, SUN}, clamp01(glow * 0.9 + 0.5 * (0.3 - e)), x, y,
                                   2);
                }
                bool curtain = false;
                for (double cz : {0.62, 4.15, 7.68})
                    if (std::abs(p.z - cz) < 0.28 && p.y > -1.8 && p.y < 0.4) curtain = true;
                if (curtain) return std::fmod(p.z * 11 + 10, 1.0) < 0.35 ? WALL : WALL_L;
                if (p.z > 0.6 && p.z < 7.7 && p.y > -1.72 && p.y < 0.45) return METAL;  // frames
                if (p.y > 1.1) return WOOD_D;
                return dither(SHADE, BROWN_K, level_of(0.2 + dim * 0.3, 4), x, y);
            }
            case 2: {
                if (sunlit(p)) return dither(SUN, WALL_L, 4, x, y);
                if (p.y > 1.1) return WOOD_D;
                // A notice board with pinned sheets.
                if (p.z > 3.2 && p.z < 6.2 && p.y > -1.1 && p.y < -0.2) {
                    int cell = int((p.z - 3.2) / 0.5) + 7 * int((p.y + 1.1) / 0.45);
                    double u = std::fmod(p.z - 3.2, 0.5), v = std::fmod(p.y + 1.1, 0.45);
                    double w = 0.12 + 0.1 * rand01(cell, 0, 5), h = 0.1 + 0.12 * rand01(cell, 1, 5);
                    if (rand01(cell, 2, 5) < 0.7 && std::abs(u - 0.25) < w &&
                        std::abs(v - 0.22) < h)
                        return rand01(cell, 3, 5) < 0.3 ? CHALK : WHITE;
                    return WOOD;
                }
                return dither(WALL_L, WALL, level_of(0.5 + dim * 0.4, 4), x, y);
            }
            case 3: {
                for (double lx : {-2.2, 0.2, 2.2})
                    if (std::abs(p.x - lx) < 0.09 && std::fmod(p.z, 2.2) > 0.4) return WALL_L;
                return dither(SHADE, WALL, level_of(0.7 - dim * 0.5, 4), x, y);
            }
            default: {
                bool seam = std::fmod(p.x + 10, 0.3) < 0.018;
                if (sunlit(p)) return seam ? WOOD : dither(WOOD_L, SUN, 4, x, y);
                return seam ? BROWN_K : dither(WOOD, WOOD_D, level_of(0.45 + dim * 0.35, 4), x, y);
            }
        }
    });

    // Rows of desks with chairs, far ones first.
    auto quad = [&](Vec a, Vec b, Vec cc, Vec dd, const Shader& s) {
        c.poly({cam.at(a), cam.at(b), cam.at(cc), cam.at(dd)}, s);
    };
    auto box = [&](double x0, double x1, double y0, double y1, double z0, double z1, int top,
                   int side, int face) {
        // Visible faces of an axis-aligned box below eye level: top, the side toward the axis,
        // front.
        quad({x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}, solid(top));
        if (x0 > 0)
            quad({x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}, solid(side));
        else if (x1 < 0)
            quad({x1, y0, z0}, {x1, y0, z1}, {x1, y1, z1}, {x1, y1, z0}, solid(side));
        quad({x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0}, solid(face));
    };
    for (double z = 6.6; z > 1.5; z -= 1.15) {
        for (double xc : {-3.0, -1.75, -0.5, 0.75, 2.0}) {
            double x0 = xc - 0.33, x1 = xc + 0.33;
            bool lit = sunlit({xc, 0.55, z + 0.2});
            int top = lit ? WOOD_L : WOOD, front_face = lit ? WOOD : WOOD_D;
            // Chair behind the desk, toward the viewer.
            double cz = z - 0.45;
            for (double lx : {x0 + 0.08, x1 - 0.08}) {
                quad({lx - 0.015, 0.85, cz - 0.15}, {lx + 0.015, 0.85, cz - 0.15},
                     {lx + 0.015, floor_y, cz - 0.15}, {lx - 0.015, floor_y, cz - 0.15},
                     solid(METAL));
                quad({lx - 0.015, 0.4, cz - 0.33}, {lx + 0.015, 0.4, cz - 0.33},
                     {lx + 0.015, floor_y, cz - 0.33}, {lx - 0.015, floor_y, cz - 0.33},
                     solid(METAL));
            }
            // Desk legs and body.
            for (double lx : {x0 + 0.03, x1 - 0.03})
                for (double lz : {z + 0.03, z + 0.42})
                    quad({lx - 0.02, 0.7, lz}, {lx + 0.02, 0.7, lz}, {lx + 0.02, floor_y, lz},
                         {lx - 0.02, floor_y, lz}, solid(METAL));
            box(x0, x1, 0.55, 0.72, z, z + 0.45, top, WOOD_D, front_face);
            c.poly({cam.at({x0, 0.6, z}), cam.at({x1, 0.6, z}), cam.at({x1, 0.7, z}),
                    cam.at({x0, 0.7, z})},
                   solid(BROWN_K));  // the open shelf under the top
            box(x0 + 0.05, x1 - 0.05, 0.84, 0.88, cz - 0.38, cz - 0.1, lit ? WOOD_L : WOOD, WOOD_D,
                WOOD_D);
            quad({x0 + 0.06, 0.4, cz - 0.36}, {x1 - 0.06, 0.4, cz - 0.36},
                 {x1 - 0.06, 0.62, cz - 0.36}, {x0 + 0.06, 0.62, cz - 0.36},
                 solid(lit ? WOOD : WOOD_D));
        }
    }
    return c;
}

// A clump of leaves: dark body, lighter toward the light at the upper left, ragged edge.
void leaf_clump(Canvas& c, double cx, double cy, double r, const std::vector<int>& ramp,
                uint32_t seed, double lightx = -0.45, double lighty = -0.55) {
    c.region(
        int(cx - r - 2), int(cy - r - 2), int(cx + r + 2), int(cy + r + 2),
        [&](int x, int y) {
            double a = std::atan2(y - cy, x - cx);
            double edge = r * (0.82 + 0.3 * value_noise(a * 2.2 + 10, seed % 97, seed));
            return std::hypot(x - cx, y - cy) < edge;
        },
        [&](int x, int y) {
            double d = std::hypot(x - (cx + lightx * r), y - (cy + lighty * r)) / (r * 1.5);
            // Small leaves break up the shading; the clump's own shadow falls on its lower right.
            double leaves = value_noise(x / 2.6, y / 2.2, seed) - 0.5;
            double t = clamp01(1 - d) * 1.15 + 0.4 * leaves * (0.4 + clamp01(1 - d)) - 0.05;
            return ramp_at(ramp, t, x, y, 4);
        });
}

// ---------------------------------------------------------------------------------------------
// 3: stone steps up to a vermilion torii and an old shrine among the trees.
Canvas shrine_steps() {
    // clang-format off
    enum { K, FOREST_K, FOREST_D, FOREST, LEAF, SKY, SKY_P, STONE_D, STONE, STONE_L, VERMIL,
           VERMIL_D, SAND, WOOD, LEAF_L, WHITE };
    // clang-format on
    const Palette pal = {{
        {0, 0, 0},     // K
        {1, 3, 2},     // FOREST_K
        {2, 5, 3},     // FOREST_D
        {4, 7, 3},     // FOREST
        {7, 10, 4},    // LEAF
        {6, 10, 14},   // SKY
        {11, 13, 15},  // SKY_P
        {4, 4, 4},     // STONE_D
        {7, 7, 6},     // STONE
        {10, 10, 9},   // STONE_L
        {13, 4, 2},    // VERMIL
        {8, 2, 2},     // VERMIL_D
        {13, 12, 9},   // SAND
        {5, 3, 2},     // WOOD
        {10, 13, 6},   // LEAF_L
        {15, 15, 15}   // WHITE
    }};
    Canvas c(pal, FOREST_K);
    constexpr int top = 206;
    c.rect(0, 0, kWidth - 1, top, vramp({SKY, SKY_P}, 0, top, 1.0, 2));

    // The shrine's roof behind the torii.
    c.poly({{214, 168}, {262, 132}, {378, 132}, {426, 168}, {420, 172}, {220, 172}},
           solid(STONE_D));
    c.poly({{222, 168}, {264, 136}, {376, 136}, {418, 168}},
           vramp({STONE, STONE_D}, 136, 168, 1, 4));
    c.rect(262, 130, 378, 133, solid(K));
    c.rect(244, 172, 396, top, solid(WOOD));
    c.rect(244, 172, 396, 178, solid(FOREST_K));
    for (int x = 254; x < 390; x += 22) c.rect(x, 182, x + 14, top - 2, mix(WOOD, FOREST_K, 8));
    c.rect(300, 182, 340, top - 2, solid(FOREST_K));
    c.rect(316, 176, 324, 188, solid(SAND));  // the bell rope's tassel

    // Tree masses on both sides, trunks first.
    for (int i = 0; i < 7; ++i) {
        double lx = 20 + i * 30 + 10 * rand01(i, 0, 1), rx = 620 - i * 30 - 10 * rand01(i, 1, 1);
        c.rect(int(lx), 80, int(lx) + 7, 330, solid(i % 2 ? WOOD : FOREST_K));
        c.rect(int(rx), 80, int(rx) + 7, 330, solid(i % 2 ? FOREST_K : WOOD));
    }
    const std::vector<int> foliage = {FOREST_K, FOREST_D, FOREST, LEAF, LEAF_L};
    for (int layer = 0; layer < 3; ++layer)
        for (int i = 0; i < 26; ++i) {
            uint32_t seed = uint32_t(layer * 100 + i);
            double v = rand01(i, layer, 3), u = rand01(i, layer, 4);
            double r = 26 + 22 * rand01(i, layer, 5) - layer * 4;
            double y = -10 + v * (200 + layer * 30);
            // The canopy opens into a V above the steps.
            double reach = 150 + (200 - y) * 0.55 - layer * 12;
            double x = u * reach;
            leaf_clump(c, x, y, r, foliage, seed);
            leaf_clump(c, kWidth - x, y + 6 * rand01(i, layer, 6), r, foliage, seed + 50, -0.55,
                       -0.45);
        }

    // The torii: black top beam curving up at the ends, vermilion posts and tie beam.
    c.poly({{222, 70}, {320, 80}, {418, 70}, {414, 82}, {320, 90}, {226, 82}}, solid(K));
    c.poly({{228, 81}, {412, 81}, {408, 92}, {232, 92}}, solid(VERMIL_D));
    c.rect(236, 114, 404, 123, solid(VERMIL));
    c.rect(236, 121, 404, 123, solid(VERMIL_D));
    c.rect(312, 92, 328, 114, solid(VERMIL));
    c.rect(306, 95, 334, 112, solid(K));
    c.rect(309, 98, 331, 109, solid(SAND));
    for (double px : {264.0, 366.0}) {
        c.poly({{px - 5, 92}, {px + 5, 92}, {px + 8, top}, {px - 8, top}}, solid(VERMIL));
        c.poly({{px + 1, 92}, {px + 5, 92}, {px + 8, top}, {px + 2, top}}, solid(VERMIL_D));
        c.rect(int(px) - 10, top - 14, int(px) + 10, top, solid(K));
    }

    // The steps: many risers, larger toward the viewer, each made of a few blocks of stone.
    constexpr int n = 20;
    const double q = 0.9;
    auto edge_y = [&](int k) {
        return kHeight - (kHeight - top) * (1 - std::pow(q, k)) / (1 - std::pow(q, n));
    };
    auto half = [](double y) { return 44 + (y - top) * 0.78; };
    for (int k = n - 1; k >= 0; --k) {
        double yb = edge_y(k), yt = edge_y(k + 1);
        double hb = half(yb), ht = half(yt);
        double tread = yt + (yb - yt) * 0.28;
        c.poly({{320 - ht, yt}, {320 + ht, yt}, {320 + hb, yb}, {320 - hb, yb}},
               [&](int x, int y) -> int {
                   double moss = fbm(x / 11.0, y / 6.0, 3, 40);
                   double side = std::abs(x - 320) / half(y);
                   if (moss > 0.8 - side * 0.22)
                       return dither(FOREST, FOREST_D, side > 0.8 ? 8 : 4, x, y);
                   if (y < tread) return dither(STONE_L, SAND, level_of(0.6 * (1 - side), 4), x, y);
                   if (y >= int(yb) - 1) return STONE_D;
                   // Block joints.
                   int blocks = 3 + (k % 2);
                   double u = (x - (320 - half(y))) / (2 * half(y)) * blocks + 0.3 * (k % 3);
                   if (std::fmod(u, 1.0) < 0.012 * blocks + 0.01) return STONE_D;
                   return dither(
                       STONE, STONE_D,
                       level_of(0.1 + 0.35 * side * side + 0.3 * (y - tread) / (yb - tread), 4), x,
                       y);
               });
    }
    // Moss and earth along the sides of the steps.
    for (int side : {-1, 1}) {
        c.poly({{320 + side * half(top), double(top)},
                {320 + side * (half(top) + 26), double(top)},
                {320 + side * (half(kHeight) + 100), double(kHeight)},
                {320 + side * half(kHeight), double(kHeight)}},
               [&](int x, int y) {
                   return ramp_at({FOREST_K, FOREST_D, FOREST},
                                  fbm(x / 9.0, y / 4.0, 3, 77) * 1.2 - 0.1, x, y, 4);
               });
    }

    // A stone lantern on each side.
    for (int lx : {86, 554}) {
        c.rect(lx - 34, 350, lx + 34, 366, solid(STONE_D));
        c.rect(lx - 30, 346, lx + 30, 352, solid(STONE));
        c.rect(lx - 12, 290, lx + 12, 346, solid(STONE));
        c.rect(lx + 4, 290, lx + 12, 346, solid(STONE_D));
        c.rect(lx - 26, 280, lx + 26, 292, solid(STONE));
        c.rect(lx - 20, 246, lx + 20, 280, solid(STONE));
        c.rect(lx - 9, 252, lx + 9, 272, solid(K));
        c.rect(lx - 6, 256, lx + 6, 268, solid(SAND));
        c.rect(lx + 10, 246, lx + 20, 280, solid(STONE_D));
        c.poly({{double(lx - 40), 246}, {double(lx), 222}, {double(lx + 40), 246}}, solid(STONE_L));
        c.poly({{double(lx), 222}, {double(lx + 40), 246}, {double(lx + 8), 246}}, solid(STONE));
        c.circle(lx, 216, 8, solid(STONE));
        c.circle(lx - 2, 214, 4, solid(STONE_L));
        c.rect(lx - 38, 245, lx + 38, 247, solid(STONE_D));
    }
    return c;
}

// ---------------------------------------------------------------------------------------------
// 4: the beach at sunset, the sun half into the sea.
Canvas beach_sunset() {
    // clang-format off
    enum { K, VIOLET_D, PURPLE, MAGENTA, RED, ORANGE, YELLOW, SUN, SEA_D, SEA_M, SEA_R, SAND_W,
           SAND, SAND_L, ROCK, WHITE };
    // clang-format on
    const Palette pal = {{
        {0, 0, 0},     // K
        {2, 1, 4},     // VIOLET_D
        {5, 2, 6},     // PURPLE
        {9, 3, 6},     // MAGENTA
        {13, 5, 5},    // RED
        {15, 8, 3},    // ORANGE
        {15, 12, 5},   // YELLOW
        {15, 15, 10},  // SUN
        {2, 2, 5},     // SEA_D
        {5, 3, 6},     // SEA_M
        {11, 5, 6},    // SEA_R
        {6, 3, 4},     // SAND_W
        {10, 6, 5},    // SAND
        {13, 9, 6},    // SAND_L
        {3, 1, 3},     // ROCK
        {15, 15, 15}   // WHITE
    }};
    Canvas c(pal, K);
    constexpr int horizon = 212;
    constexpr double sunx = 336, suny = 206, sunr = 40;
    const std::vector<int> sky_ramp = {VIOLET_D, PURPLE, MAGENTA, RED, ORANGE, YELLOW};
    auto sky_t = [&](int x, int y) {
        double t = std::pow(clamp01(y / double(horizon)), 1.1);
        return clamp01(t + 0.18 * std::exp(-std::pow((x - sunx) / 160.0, 2)) * t);
    };
    c.rect(0, 0, kWidth - 1, horizon - 1,
           [&](int x, int y) { return ramp_at(sky_ramp, sky_t(x, y), x, y, 2); });

    // The sun, cut by thin bands of haze that widen toward the horizon.
    c.region(
        int(sunx - sunr), int(suny - sunr), int(sunx + sunr), horizon - 1,
        [&](int x, int y) {
            if (std::hypot(x - sunx, y - suny) >= sunr) return false;
            double v = (y - (suny - sunr)) / (horizon - (suny - sunr));
            if (v < 0.45) return true;
            double period = 9 - 3 * v;
            return std::fmod(y - (suny - sunr), period) > (v - 0.4) * 6.5;
        },
        [&](int x, int y) {
            return y < suny - sunr * 0.45
                       ? SUN
                       : dither(SUN, YELLOW, level_of((y - suny + sunr * 0.45) / 40, 4), x, y);
        });

    // Long clouds lit on their undersides.
    auto strata = [&](double cy, double h, double xa, double xb, uint32_t seed) {
        return [=](int x, int y) {
            if (x < xa || x > xb) return false;
            double env = std::sin(kPi * (x - xa) / (xb - xa));
            double d = std::abs(y - cy) / (h * (0.3 + 0.7 * env));
            return d < 1 && fbm(x / 60.0, y / 8.0, 3, seed) > 0.32 + 0.42 * d;
        };
    };
    struct Band {
        double cy, h, xa, xb;
        uint32_t seed;
        double dark, lit;
    };
    for (const Band& b :
         {Band{58, 16, -60, 300, 2, 0.12, 0.3}, Band{96, 12, 240, 700, 5, 0.16, 0.3},
          Band{140, 10, -40, 260, 9, 0.2, 0.28}, Band{168, 8, 380, 680, 12, 0.18, 0.22},
          Band{186, 5, 120, 300, 14, 0.12, 0.14}}) {
        cloud(
            c, 0, int(b.cy - b.h - 2), kWidth - 1, int(b.cy + b.h + 2),
            strata(b.cy, b.h, b.xa, b.xb, b.seed),
            [&, b](int x, int y) { return ramp_at(sky_ramp, sky_t(x, y) - b.dark, x, y, 4); },
            [&, b](int x, int y) { return ramp_at(sky_ramp, sky_t(x, y) + b.lit, x, y, 4); }, 2);
    }
    // An island far off on the left, a headland of rocks close by on the right.
    c.region(
        40, horizon - 12, 200, horizon - 1,
        [](int x, int y) {
            return y > horizon - 10 * std::sin(kPi * (x - 40) / 160.0) - 2 * fbm(x / 8.0, 0, 2, 3);
        },
        solid(PURPLE));

    // The sea, with the sun's path on it.
    constexpr int shore = 292;
    c.rect(0, horizon, kWidth - 1, shore + 20, vramp({SEA_M, SEA_D}, horizon, shore, 0.8, 4));
    c.rect(0, horizon, kWidth - 1, horizon, solid(MAGENTA));
    glints(
        c, 0, horizon + 2, kWidth - 1, shore - 4, 61,
        [&](int x, int y) {
            double spread = 26 + (y - horizon) * 1.3;
            return std::exp(-std::pow((x - sunx) / spread, 2)) * 1.6;
        },
        YELLOW, 2);
    glints(
        c, 0, horizon + 3, kWidth - 1, shore - 4, 62,
        [&](int x, int y) {
            double spread = 60 + (y - horizon) * 2.5;
            return 0.8 * std::exp(-std::pow((x - sunx) / spread, 2)) + 0.12;
        },
        SEA_R, 3);

    // The edge of the sea: a line of foam, wet sand holding the sky's colour, then dry sand.
    auto wave_y = [](double x) {
        return shore + 8 * std::sin(x / 90.0) + 4 * std::sin(x / 23.0 + 1);
    };
    c.region(
        0, shore - 14, kWidth - 1, kHeight - 1, [&](int x, int y) { return y >= wave_y(x); },
        [&](int x, int y) -> int {
            double d = y - wave_y(x);
            if (d < 2) return WHITE;
            if (d < 4) return dither(SEA_R, WHITE, 8, x, y);
            double dry = smoothstep(10, 40, d + 10 * fbm(x / 40.0, 0, 2, 5));
            if (dry < 1) {
                double refl = std::exp(-std::pow((x - sunx) / (70 + d * 2), 2)) * (1 - dry);
                if (y % 2 == 0 && value_noise(x / 6.0, y, 8) < refl * 0.7) return ORANGE;
                return dither(SEA_R, SAND_W, level_of(dry * 0.7 + 0.3, 4), x, y);
            }
            double t = smoothstep(shore + 30, kHeight, y);
            return ramp_at({SAND_W, SAND, SAND, SAND_L},
                           0.35 + 0.5 * t + 0.12 * (fbm(x / 30.0, y / 10.0, 2, 6) - 0.5), x, y, 4);
        });
    // Rocks on the right, in silhouette.
    c.region(
        470, 220, kWidth - 1, 330,
        [](int x, int y) {
            double top = 300 - 68 * smoothstep(470, 600, x) - 10 * fbm(x / 14.0, 0, 3, 22);
            return y >= top && y < 318 + 6 * std::sin(x / 9.0);
        },
        [&](int x, int y) {
            return (y - (300 - 68 * smoothstep(470, 600, x))) < 3 && x < 560 ? RED : ROCK;
        });
    c.region(
        420, 296, 520, 316,
        [](int x, int y) {
            return std::hypot((x - 470) / 50.0, (y - 316) / 18.0) < 1 - 0.2 * fbm(x / 6.0, 1, 2, 9);
        },
        solid(ROCK));
    // A bottle washed up on the sand, a rolled note inside.
    {
        const double bx = 176, by = 346, a = -0.32, cs = std::cos(a), sn = std::sin(a);
        auto at = [&](double u, double v) {
            return Pt{bx + u * cs - v * sn, by + u * sn + v * cs};
        };
        auto part = [&](double u0, double u1, double v0, double v1, const Shader& sh) {
            c.poly({at(u0, v0), at(u1, v0), at(u1, v1), at(u0, v1)}, sh);
        };
        c.poly({at(-30, 9), at(34, 9), at(44, 14), at(-26, 14)}, veil(SAND_W, 12));
        part(-28, 16, -8, 8, solid(SEA_M));
        c.circle(at(16, 0).x, at(16, 0).y, 8, solid(SEA_M));
        part(16, 34, -3.5, 3.5, solid(SEA_M));
        part(34, 40, -3, 3, solid(ROCK));
        part(-20, 10, -4, 3, solid(SAND_L));
        part(-20, 10, 1, 3, solid(SAND));
        part(-24, 22, -6.5, -5, solid(WHITE));
        part(-28, -26, -8, 8, solid(SEA_D));
    }
    return c;
}

// ---------------------------------------------------------------------------------------------
// 5: the shopping street at night, shutters down, red lanterns along the eaves.
Canvas street_night() {
    // clang-format off
    enum { K, NIGHT, SKY, WALL_D, WALL, SHUTTER, SHUTTER_L, RED, ORANGE, YELLOW, GLOW, CYAN, ROAD,
           ROAD_L, MOON, WHITE };
    // clang-format on
    const Palette pal = {{
        {0, 0, 0},     // K
        {1, 1, 3},     // NIGHT
        {2, 2, 5},     // SKY
        {3, 2, 4},     // WALL_D
        {4, 3, 5},     // WALL
        {5, 5, 7},     // SHUTTER
        {8, 8, 9},     // SHUTTER_L
        {13, 2, 2},    // RED
        {15, 7, 2},    // ORANGE
        {15, 13, 6},   // YELLOW
        {7, 3, 3},     // GLOW
        {4, 10, 12},   // CYAN
        {2, 2, 3},     // ROAD
        {5, 4, 4},     // ROAD_L
        {12, 12, 14},  // MOON
        {15, 15, 15}   // WHITE
    }};
    Canvas c(pal, K);
    const Camera cam{320, 190, 330};
    constexpr double half_w = 3.4, eye = 1.6, far_z = 90;
    // Shops along each side: where each begins, its roof height and its front.
    struct Shop {
        double z0, z1, roof;
        int kind;
    };
    std::vector<Shop> shops[2];
    for (int s = 0; s < 2; ++s) {
        double z = -2.2 + s * 1.7;
        int i = 0;
        while (z < far_z) {
            double len = 4.5 + 2.5 * rand01(i, s, 90);
            shops[s].push_back(
                {z, z + len, -2.4 - 2.2 * rand01(i, s, 91), int(rand01(i, s, 92) * 4)});
            z += len;
            ++i;
        }
    }
    auto shop_at = [&](int s, double z) -> const Shop* {
        for (const Shop& sh : shops[s])
            if (z >= sh.z0 && z < sh.z1) return &sh;
        return nullptr;
    };
    struct Lamp {
        double x, y, z;
    };
    std::vector<Lamp> lamps;
    for (int s = 0; s < 2; ++s)
        for (const Shop& sh : shops[s])
            if (sh.z0 < 60)
                lamps.push_back({s ? half_w - 0.35 : -half_w + 0.35, -1.1, sh.z0 + 1.2});
    auto glow_at = [&](double x, double y, double z) {
        double g = 0;
        for (const Lamp& l : lamps)
            g += std::exp(-((x - l.x) * (x - l.x) + (y - l.y) * (y - l.y) + (z - l.z) * (z - l.z)) /
                          1.6);
        return clamp01(g);
    };

    c.fill([&](int x, int y) -> int {
        Vec d = cam.ray(x, y);
        double t = far_z;
        int face = 0;  // 0 sky or distance, 1 left, 2 right, 3 road
        if (d.x < 0 && -half_w / d.x < t) t = -half_w / d.x, face = 1;
        if (d.x > 0 && half_w / d.x < t) t = half_w / d.x, face = 2;
        if (d.y > 0 && eye / d.y < t) t = eye / d.y, face = 3;
        Vec p = {d.x * t, d.y * t, d.z * t};
        double fog = smoothstep(25, far_z, p.z);
        if (face == 1 || face == 2) {
            const Shop* sh = shop_at(face - 1, p.z);
            double roof = sh ? sh->roof : -3;
            if (p.y < roof)
                face = 0;
            else {
                double g = glow_at(p.x, p.y, p.z) * (1 - fog);
                double u = sh ? p.z - sh->z0 : 0, len = sh ? sh->z1 - sh->z0 : 1;
                int base;
                if (u < 0.25 || p.y < roof + 0.15)
                    base = WALL_D;  // the gap between shops, the eaves
                else if (p.y > -1.0) {
                    // Ground floor: a shutter, a lit window or a vending machine.
                    if (sh->kind == 3 && u > len - 1.4 && u < len - 0.5 && p.y > -0.3)
                        return p.y > 1.3 || std::fmod(u, 0.3) < 0.04 ? WALL_D
                                                                     : (p.y < 0.2 ? CYAN : WHITE);
                    if (sh->kind == 1 && u > 1.0 && u < len - 0.6 && p.y > -0.8 && p.y < 0.9) {
                        if (std::fmod(u - 1.0, 1.2) < 0.07) return WALL_D;
                        // Goods on two shelves, in silhouette against the light.
                        for (double shelf : {0.1, 0.85}) {
                            if (std::abs(p.y - shelf) < 0.035) return WALL_D;
                            int item = int(std::floor(p.z * 7));
                            double h = 0.15 + 0.3 * rand01(item, int(shelf * 10), 96);
                            if (p.y < shelf && p.y > shelf - h &&
                                rand01(item, int(shelf * 10), 97) < 0.7)
                                return rand01(item, 3, 98) < 0.3 ? RED : GLOW;
                        }
                        return p.y < -0.6
                                   ? ORANGE
                                   : dither(YELLOW, ORANGE, level_of(0.3 + 0.5 * fog, 4), x, y);
                    }
                    if (p.y > 1.35)
                        base = WALL_D;
                    else
                        base = std::fmod(p.y + 10, 0.16) < 0.05 ? SHUTTER : SHUTTER_L;
                    if (base == SHUTTER_L)
                        return dither(WALL, dither(SHUTTER, SHUTTER_L, level_of(g * 1.4, 4), x, y),
                                      level_of(1 - fog * 0.8, 4), x, y);
                } else if (p.y > -1.25) {
                    // The awning's edge.
                    return sh->kind % 2 ? dither(RED, GLOW, level_of(fog + 0.3, 4), x, y)
                                        : dither(SHUTTER, WALL, 8, x, y);
                } else {
                    // Upper floor with a window, lit in some houses.
                    double wu = std::fmod(u, 2.2);
                    if (p.y > roof + 0.5 && p.y < -1.7 && wu > 0.6 && wu < 1.8) {
                        bool lit = rand01(int(sh->z0 * 10), int(u / 2.2), 93) < 0.35;
                        if (std::abs(wu - 1.2) < 0.04) return WALL_D;
                        return lit ? dither(YELLOW, ORANGE, 8 + int(8 * fog), x, y) : NIGHT;
                    }
                    base = WALL;
                }
                return ramp_at({NIGHT, base == WALL_D ? WALL_D : WALL, GLOW, ORANGE},
                               (1 - fog) * 0.36 + g * 0.5 - (base == WALL_D ? 0.15 : 0), x, y, 4);
            }
        }
        if (face == 3) {
            // Wet road: dark, a little lighter in the middle, with a drain line on each side.
            if (std::abs(std::abs(p.x) - (half_w - 0.4)) < 0.06) return WALL_D;
            double g = 0.25 * glow_at(p.x, -1.1, p.z) * (1 - fog);
            return ramp_at({K, ROAD, ROAD_L, GLOW}, 0.3 + 0.2 * (1 - fog) + g, x, y, 4);
        }
        // The sky above the roofs.
        double e = -d.y / std::hypot(d.y, 1);
        if (e > 0 && rand01(x, y, 94) < 0.004 * e) return e > 0.3 ? WHITE : MOON;
        if (t >= far_z && e < 0.0) return dither(GLOW, NIGHT, 8, x, y);
        return ramp_at({GLOW, SKY, NIGHT}, clamp01(e * 3.2 + 0.2), x, y, 2);
    });
    // A moon over the roofs.
    c.circle(384, 30, 11, solid(MOON));
    c.circle(380, 27, 5, solid(WHITE));
    c.circle(389, 35, 2, mix(MOON, SHUTTER, 8));

    // Electric wires sagging between poles, and the poles.
    for (int s = 0; s < 2; ++s) {
        double x = s ? half_w - 0.5 : -half_w + 0.5;
        for (double z = 8; z < 60; z += 13) {
            Pt b = cam.at({x, eye, z}), t = cam.at({x, -5.2, z});
            double w = std::max(1.0, 0.28 * cam.f / z);
            c.thick_line(b.x, b.y, t.x, t.y, w, solid(K));
            Pt arm0 = cam.at({x - 0.6, -4.8, z}), arm1 = cam.at({x + 0.6, -4.8, z});
            c.thick_line(arm0.x, arm0.y, arm1.x, arm1.y, std::max(1.0, w * 0.5), solid(K));
            for (int i = 0; i < 40; ++i) {
                double a = i / 40.0, b2 = (i + 1) / 40.0;
                double sag0 = 0.5 * std::sin(kPi * a), sag1 = 0.5 * std::sin(kPi * b2);
                Pt p0 = cam.at({x, -4.8 + sag0, z + 14 * a}),
                   p1 = cam.at({x, -4.8 + sag1, z + 14 * b2});
                c.line(int(p0.x), int(p0.y), int(p1.x), int(p1.y), K);
            }
            if (s == 0) {
                // One wire crossing the street.
                for (int i = 0; i < 60; ++i) {
                    double a = i / 60.0, b2 = (i + 1) / 60.0;
                    Pt p0 = cam.at({-half_w + 0.5 + a * (2 * half_w - 1),
                                    -4.6 + 0.6 * std::sin(kPi * a), z + 7});
                    Pt p1 = cam.at({-half_w + 0.5 + b2 * (2 * half_w - 1),
                                    -4.6 + 0.6 * std::sin(kPi * b2), z + 7});
                    c.line(int(p0.x), int(p0.y), int(p1.x), int(p1.y), K);
                }
            }
        }
    }

    // Lanterns, the far ones first, each with its glow and its reflection in the wet road.
    std::sort(lamps.begin(), lamps.end(), [](const Lamp& a, const Lamp& b) { return a.z > b.z; });
    for (const Lamp& l : lamps) {
        Pt p = cam.at({l.x, l.y, l.z});
        double rx = cam.f * 0.2 / l.z, ry = cam.f * 0.3 / l.z;
        Pt road = cam.at({l.x, eye, l.z});
        double my = road.y + (road.y - p.y) * 0.35;
        for (int yy = int(road.y); yy < int(my + ry * 2); ++yy)
            if (yy % 2 == 0)
                c.rect(int(p.x - rx * 0.6 + 2 * (rand01(yy, 0, 95) - 0.5)), yy,
                       int(p.x + rx * 0.6 + 2 * (rand01(yy, 1, 95) - 0.5)), yy,
                       veil(yy < my ? ORANGE : RED,
                            int(16 - 12 * (yy - road.y) / (my + ry * 2 - road.y))));
        c.ellipse(p.x, p.y, rx * 3, ry * 2.4, veil(GLOW, 6));
        c.ellipse(p.x, p.y, rx * 1.9, ry * 1.6, veil(ORANGE, 3));
        c.rect(int(p.x), int(cam.at({l.x, l.y - 0.6, l.z}).y), int(p.x), int(p.y - ry), solid(K));
        c.ellipse(p.x, p.y, rx, ry, solid(RED));
        if (rx > 3) {
            c.ellipse(p.x - rx * 0.15, p.y, rx * 0.55, ry * 0.7, solid(ORANGE));
            c.ellipse(p.x - rx * 0.2, p.y - ry * 0.1, rx * 0.25, ry * 0.35, solid(YELLOW));
            for (double k = -0.6; k <= 0.61; k += 0.3) {
                int yy = int(p.y + k * ry);
                double hw = rx * std::sqrt(1 - k * k);
                c.rect(int(p.x - hw), yy, int(p.x + hw), yy, veil(GLOW, 10));
            }
            c.rect(int(p.x - rx * 0.6), int(p.y - ry) - 1, int(p.x + rx * 0.6),
                   int(p.y - ry * 0.85), solid(K));
            c.rect(int(p.x - rx * 0.6), int(p.y + ry * 0.85), int(p.x + rx * 0.6),
                   int(p.y + ry) + 1, solid(K));
        } else {
            c.set(int(p.x), int(p.y), YELLOW);
        }
    }
    return c;
}

// ---------------------------------------------------------------------------------------------
// 6: a white lighthouse on a grassy cape above the sea, late morning.
Canvas lighthouse_cape() {
    // clang-format off
    enum { K, NAVY, SEA_M, SEA_L, SKY, SKY_P, SKY_H, ROCK_D, ROCK, ROCK_L, GRASS_D, GRASS, GRASS_L,
           RED, TOWER_S, WHITE };
    // clang-format on
    const Palette pal = {{
        {0, 0, 0},     // K
        {2, 3, 7},     // NAVY
        {3, 6, 11},    // SEA_M
        {6, 10, 14},   // SEA_L
        {5, 9, 15},    // SKY
        {9, 12, 15},   // SKY_P
        {13, 15, 15},  // SKY_H
        {4, 3, 3},     // ROCK_D
        {7, 6, 5},     // ROCK
        {11, 10, 8},   // ROCK_L
        {2, 6, 2},     // GRASS_D
        {5, 9, 3},     // GRASS
        {9, 12, 4},    // GRASS_L
        {12, 3, 3},    // RED
        {9, 10, 12},   // TOWER_S
        {15, 15, 15}   // WHITE
    }};
    Canvas c(pal, K);
    constexpr int horizon = 214;
    c.rect(0, 0, kWidth - 1, horizon - 1, vramp({SKY, SKY_P, SKY_H}, 0, horizon, 1.1, 2));
    cumulus(c, {{90, 150, 22}, {124, 132, 30}, {162, 142, 26}, {196, 156, 16}, {60, 164, 12}}, 170,
            {WHITE, SKY_H, SKY_P}, 4);
    cumulus(c, {{250, 186, 12}, {272, 180, 16}, {294, 188, 10}}, 194, {WHITE, SKY_H, SKY_P}, 5);
    cumulus(c, {{560, 40, 20}, {596, 28, 28}, {630, 42, 20}}, 52, {WHITE, SKY_H, SKY_P}, 6);
    gull(c, 236, 80, 9, NAVY);
    gull(c, 270, 102, 6, NAVY);
    gull(c, 212, 110, 5, NAVY);

    // The sea: light at the horizon, deep toward the cape, with white caps.
    c.rect(0, horizon, kWidth - 1, kHeight - 1,
           vramp({SEA_L, SEA_M, NAVY}, horizon, kHeight, 0.9, 4));
    c.rect(0, horizon, kWidth - 1, horizon, solid(SKY_H));
    glints(
        c, 0, horizon + 2, kWidth - 1, kHeight - 1, 71,
        [](int, int y) { return 0.3 * (1 - (y - horizon) / 240.0); }, WHITE, 5);

    // The cape: a cliff dropping to the sea on the left, a grassy top rising to the right.
    auto top_y = [](double x) {
        return 250 - 60 * smoothstep(250, 520, x) + 6 * (fbm(x / 40.0, 0, 3, 81) - 0.5);
    };
    auto cliff_x = [](double y) {
        return 250 + 40 * (y - 250) / 150.0 + 14 * (fbm(0, y / 18.0, 3, 82) - 0.5);
    };
    c.region(
        200, 180, kWidth - 1, kHeight - 1,
        [&](int x, int y) { return y >= top_y(x) && x >= cliff_x(y); },
        [&](int x, int y) -> int {
            double depth = y - top_y(x);
            double fromedge = x - cliff_x(y);
            if (depth < 10 + 30 * smoothstep(300, 640, x) + 10 * fbm(x / 9.0, 2, 2, 87) ||
                fromedge > 24 + depth * 0.55 + 40 * fbm(0, y / 14.0, 3, 88)) {
                // Grass, lighter on the crest.
                double t =
                    clamp01(0.85 - depth / 140.0 + 0.25 * (fbm(x / 16.0, y / 6.0, 3, 83) - 0.5));
                return ramp_at({GRASS_D, GRASS, GRASS_L}, t, x, y, 4);
            }
            // Rock face, lit from the left, with horizontal strata.
            double strata = fbm(x / 50.0, y / 5.0, 3, 84);
            if (std::abs(fbm(x / 60.0 + y / 90.0, y / 7.0, 2, 89) - 0.5) < 0.03) return ROCK_D;
            double t = clamp01(1 - fromedge / 60.0) * 0.75 + 0.4 * (strata - 0.5) + 0.1;
            return ramp_at({ROCK_D, ROCK, ROCK_L}, t, x, y, 4);
        });
    // Foam where the sea meets the foot of the cliff, and rocks in the water.
    for (int y = 300; y < kHeight; y += 3) {
        double x = cliff_x(y);
        int len = 6 + int(10 * rand01(y, 0, 85));
        c.rect(int(x) - len, y, int(x) + 2, y, mix(SEA_L, WHITE, 8 + int(8 * rand01(y, 1, 85))));
    }
    for (const auto& rock : {std::array<double, 3>{200, 332, 14}, {226, 358, 9}, {170, 372, 7}}) {
        const double rx = rock[0], ry = rock[1], rr = rock[2];
        c.ellipse(rx, ry, rr * 1.4, rr,
                  [&](int x, int y) -> int { return x < rx - rr * 0.3 && y < ry ? ROCK : ROCK_D; });
        c.rect(int(rx - rr * 1.6), int(ry + rr * 0.6), int(rx + rr * 1.6), int(ry + rr * 0.6) + 1,
               mix(SEA_L, WHITE, 8));
    }
    // A footpath through the grass.
    c.region(
        300, 240, kWidth - 1, kHeight - 1,
        [&](int x, int y) {
            double cx = 470 + (y - 280) * 0.9 + 30 * std::sin(y / 40.0);
            double w = 3 + (y - 260) * 0.08;
            return y > 262 && y >= top_y(x) + 6 && std::abs(x - cx) < w;
        },
        [](int x, int y) { return dither(ROCK_L, ROCK, 4, x, y); });

    // The lighthouse: a tapering white tower, shaded on its right, gallery, lantern and red cap.
    const double lx = 432, base = 258, top = 96;
    c.poly({{lx - 22, base}, {lx + 22, base}, {lx + 15, top}, {lx - 15, top}},
           [&](int x, int y) -> int {
               double hw = 22 - 7 * (base - y) / (base - top);
               double u = (x - (lx - hw)) / (2 * hw);
               if (u > 0.72) return TOWER_S;
               if (u > 0.6) return dither(WHITE, TOWER_S, 8, x, y);
               return WHITE;
           });
    for (double wy : {210.0, 160.0}) {
        c.rect(int(lx - 3), int(wy), int(lx + 2), int(wy + 9), solid(NAVY));
        c.rect(int(lx - 3), int(wy), int(lx + 2), int(wy), solid(TOWER_S));
    }
    c.rect(int(lx - 8), int(base - 18), int(lx + 8), int(base), solid(NAVY));
    c.rect(int(lx - 10), int(base - 20), int(lx + 10), int(base - 18), solid(TOWER_S));
    c.rect(int(lx - 24), int(top - 6), int(lx + 24), int(top), solid(TOWER_S));
    c.rect(int(lx - 24), int(top - 6), int(lx + 18), int(top - 5), solid(WHITE));
    for (int rxp = int(lx - 22); rxp <= int(lx + 22); rxp += 4)
        c.rect(rxp, int(top - 14), rxp, int(top - 6), solid(NAVY));
    c.rect(int(lx - 24), int(top - 15), int(lx + 24), int(top - 14), solid(NAVY));
    c.rect(int(lx - 12), int(top - 34), int(lx + 12), int(top - 6), solid(NAVY));
    c.rect(int(lx - 9), int(top - 31), int(lx + 2), int(top - 9), mix(SKY_P, NAVY, 6));
    c.rect(int(lx - 6), int(top - 27), int(lx - 1), int(top - 13), solid(WHITE));
    c.poly({{lx - 16, top - 34}, {lx, top - 52}, {lx + 16, top - 34}}, solid(RED));
    c.poly({{lx, top - 52}, {lx + 16, top - 34}, {lx + 5, top - 34}}, mix(RED, K, 6));
    c.rect(int(lx - 1), int(top - 60), int(lx), int(top - 52), solid(NAVY));
    c.circle(lx, top - 53, 2.5, solid(RED));
    // The keeper's house beside it.
    const double hx = 500, hy = 238;
    c.rect(int(hx), int(hy), int(hx + 60), int(hy + 26), solid(WHITE));
    c.rect(int(hx + 40), int(hy), int(hx + 60), int(hy + 26), solid(TOWER_S));
    c.poly({{hx - 6, hy + 1}, {hx + 30, hy - 18}, {hx + 66, hy + 1}}, solid(RED));
    c.poly({{hx + 30, hy - 18}, {hx + 66, hy + 1}, {hx + 40, hy + 1}}, mix(RED, K, 6));
    c.rect(int(hx + 10), int(hy + 8), int(hx + 18), int(hy + 16), solid(NAVY));
    c.rect(int(hx + 26), int(hy + 10), int(hx + 34), int(hy + 26), solid(ROCK_D));
    c.rect(int(hx + 46), int(hy + 8), int(hx + 54), int(hy + 16), solid(NAVY));
    return c;
}

// ---------------------------------------------------------------------------------------------
// 7: a small room at dusk: the window on the bay, a desk with its lamp lit, books, a rug.
Canvas cosy_room() {
    // clang-format off
    enum { K, SHADOW, WOOD_D, WOOD, WOOD_L, WALL, WALL_D, LAMP, TW_D, TW_M, TW_P, CURTAIN,
           CURTAIN_D, PLANT, PLANT_L, WHITE };
    // clang-format on
    const Palette pal = {{
        {0, 0, 0},    // K
        {3, 2, 2},    // SHADOW
        {5, 3, 2},    // WOOD_D
        {8, 5, 3},    // WOOD
        {11, 8, 5},   // WOOD_L
        {13, 11, 8},  // WALL
        {9, 7, 6},    // WALL_D
        {15, 14, 9},  // LAMP
        {2, 3, 7},    // TW_D
        {5, 5, 10},   // TW_M
        {11, 8, 11},  // TW_P
        {11, 4, 4},   // CURTAIN
        {7, 2, 3},    // CURTAIN_D
        {3, 7, 4},    // PLANT
        {7, 10, 5},   // PLANT_L
        {15, 15, 15}  // WHITE
    }};
    Canvas c(pal, K);
    constexpr int floor_y = 300;
    const double lampx = 548, lampy = 196;
    auto lamp_glow = [&](double x, double y) {
        return std::exp(-(std::pow(x - lampx, 2) + std::pow((y - lampy) * 1.3, 2)) /
                        (2 * 170.0 * 170.0));
    };
    // The wall, warm near the lamp and dim in the far corner, with a faint stripe.
    c.rect(0, 0, kWidth - 1, floor_y - 1, [&](int x, int y) {
        double t = 0.15 + 0.75 * lamp_glow(x, y);
        if (x % 28 < 2) t -= 0.12;
        return ramp_at({SHADOW, WALL_D, WALL, LAMP}, t + 0.18, x, y, 4);
    });
    c.rect(0, floor_y - 10, kWidth - 1, floor_y - 1, solid(WOOD_D));
    c.rect(0, floor_y - 10, kWidth - 1, floor_y - 10, solid(WOOD));

    // The floor: boards running away from the viewer, lit by the lamp.
    c.rect(0, floor_y, kWidth - 1, kHeight - 1, [&](int x, int y) -> int {
        double vx = 320 + (x - 320) * (floor_y - 150.0) / (y - 150.0);
        if (std::fmod(vx + 1000, 48) < 48.0 * (y - 150) / (floor_y - 150) / 40 + 0.6) return SHADOW;
        double t =
            0.3 + 0.6 * lamp_glow(x, floor_y - (y - floor_y) * 0.4) - 0.2 * (y - floor_y) / 100.0;
        return ramp_at({SHADOW, WOOD_D, WOOD, WOOD_L}, t + 0.1, x, y, 4);
    });
    // A round rug.
    c.ellipse(300, 362, 200, 40, solid(CURTAIN_D));
    c.ellipse(300, 362, 192, 36, [&](int x, int y) -> int {
        double r = std::hypot((x - 300) / 192.0, (y - 362) / 36.0);
        if (r > 0.82 && r < 0.9) return WALL_D;
        if (r > 0.5 && r < 0.54) return CURTAIN_D;
        return dither(CURTAIN_D, CURTAIN, r < 0.5 ? 12 : 8, x, y);
    });

    // The window and what it shows: the bay after sunset, the cape's lighthouse, a new moon.
    const int wx0 = 104, wx1 = 344, wy0 = 56, wy1 = 232, sea = 186;
    c.rect(wx0, wy0, wx1, sea - 1, vramp({TW_D, TW_M, TW_P}, wy0, sea, 1.4, 2));
    sprinkle(c, wx0, wy0, wx1, wy0 + 70, 0.004, 7,
             [](int, int, double r) -> int { return r < 0.4 ? WHITE : TW_P; });
    c.circle(286, 84, 8, solid(WHITE));
    c.circle(290, 81, 7.5, vramp({TW_D, TW_M, TW_P}, wy0, sea, 1.4, 2));
    c.region(
        wx0, sea - 16, wx1, sea - 1,
        [](int x, int y) {
            double h = x < 230 ? 10 * smoothstep(104, 170, x) * (1 - smoothstep(190, 230, x)) + 3
                               : 2 * smoothstep(300, 344, x);
            return y >= sea - h - 2 * value_noise(x / 7.0, 0, 3);
        },
        solid(TW_D));
    c.set(150, sea - 15, WHITE);
    c.set(149, sea - 15, LAMP);
    c.set(151, sea - 15, LAMP);
    c.rect(wx0, sea, wx1, wy1, vramp({TW_M, TW_D, TW_D}, sea, wy1, 1.0, 4));
    glints(
        c, wx0, sea + 2, wx1, wy1 - 2, 9, [](int, int) { return 0.25; }, TW_P, 3);
    // Frame, glazing bars and sill.
    c.rect_outline(wx0 - 1, wy0 - 1, wx1 + 1, wy1 + 1, WOOD_D);
    c.rect(wx0 - 8, wy0 - 8, wx1 + 8, wy0 - 2, solid(WOOD));
    c.rect(wx0 - 8, wy0 - 8, wx0 - 2, wy1, solid(WOOD));
    c.rect(wx1 + 2, wy0 - 8, wx1 + 8, wy1, solid(WOOD));
    c.rect((wx0 + wx1) / 2 - 3, wy0, (wx0 + wx1) / 2 + 3, wy1, solid(WOOD));
    c.rect((wx0 + wx1) / 2 + 1, wy0, (wx0 + wx1) / 2 + 3, wy1, solid(WOOD_D));
    c.rect(wx0, 142, wx1, 145, solid(WOOD));
    c.rect(wx0 - 16, wy1 + 1, wx1 + 16, wy1 + 9, solid(WOOD_L));
    c.rect(wx0 - 16, wy1 + 10, wx1 + 16, wy1 + 12, solid(WOOD_D));
    c.rect(wx0 - 12, wy1 + 13, wx1 + 12, wy1 + 18, mix(WALL_D, SHADOW, 6));
    // Curtains gathered at each side, on a rod.
    for (int side = 0; side < 2; ++side) {
        double x0 = side ? wx1 - 18 : wx0 - 40, x1 = side ? wx1 + 40 : wx0 + 18;
        c.poly({{x0, 46}, {x1, 46}, {x1 + (side ? 6 : -2), 250}, {x0 + (side ? 2 : -6), 250}},
               [&](int x, int y) {
                   double u = std::sin((x - x0) / 5.0 + (side ? 1.0 : 0.0));
                   double lit = side ? 0.15 : 0.0;
                   return ramp_at({CURTAIN_D, CURTAIN, WALL},
                                  clamp01(0.35 + 0.3 * u + lit + 0.1 * (y > 240)), x, y, 4);
               });
    }
    c.rect(wx0 - 50, 40, wx1 + 50, 45, solid(WOOD_D));
    c.circle(wx0 - 50, 42, 4, solid(WOOD));
    c.circle(wx1 + 50, 42, 4, solid(WOOD));
    // A small plant on the sill.
    c.poly({{150, wy1 - 18}, {172, wy1 - 18}, {168, wy1}, {154, wy1}}, solid(CURTAIN_D));
    c.rect(149, wy1 - 20, 173, wy1 - 17, solid(CURTAIN));
    for (int i = 0; i < 9; ++i) {
        double a = -kPi / 2 + (i - 4) * 0.32;
        double len = 20 + 8 * rand01(i, 0, 8);
        c.thick_line(161, wy1 - 20, 161 + std::cos(a) * len, wy1 - 20 + std::sin(a) * len * 0.9, 4,
                     solid(i % 3 ? PLANT : PLANT_L));
    }

    // The desk with its lamp, a cup and a letter, and a shelf of books above.
    const int dx0 = 404, dx1 = 616, dy = 250;
    c.rect(dx0, dy, dx1, dy + 8, solid(WOOD_L));
    c.rect(dx0, dy + 9, dx1, dy + 12, solid(WOOD_D));
    c.rect(dx0 + 6, dy + 12, dx0 + 70, floor_y + 30, solid(WOOD));
    c.rect(dx0 + 60, dy + 12, dx0 + 70, floor_y + 30, solid(WOOD_D));
    c.rect(dx0 + 12, dy + 24, dx0 + 54, dy + 26, solid(WOOD_D));
    c.rect(dx0 + 12, dy + 56, dx0 + 54, dy + 58, solid(WOOD_D));
    c.rect(dx0 + 28, dy + 15, dx0 + 38, dy + 18, solid(LAMP));
    c.rect(dx1 - 12, dy + 12, dx1 - 4, floor_y + 30, solid(WOOD_D));
    c.rect(dx0 + 70, dy + 12, dx1 - 12, dy + 16, mix(WOOD_D, SHADOW, 8));
    // The lamp: a round foot, a bent arm and a shade with warm light beneath.
    c.ellipse(lampx, dy - 2, 18, 4, solid(WOOD_D));
    c.thick_line(lampx, dy - 4, lampx + 10, dy - 50, 3, solid(WOOD_D));
    c.thick_line(lampx + 10, dy - 50, lampx - 6, dy - 70, 3, solid(WOOD_D));
    c.poly(
        {{lampx - 30, dy - 52}, {lampx - 18, dy - 78}, {lampx + 4, dy - 78}, {lampx + 14, dy - 52}},
        solid(CURTAIN));
    c.poly(
        {{lampx - 4, dy - 78}, {lampx + 4, dy - 78}, {lampx + 14, dy - 52}, {lampx + 2, dy - 52}},
        solid(CURTAIN_D));
    c.ellipse(lampx - 8, dy - 52, 22, 3, solid(LAMP));
    c.poly(
        {{lampx - 30, dy - 50}, {lampx + 14, dy - 50}, {lampx + 40, dy - 1}, {lampx - 60, dy - 1}},
        veil(LAMP, 6));
    // A cup and a letter on the desk.
    c.rect(470, dy - 16, 482, dy - 1, solid(WHITE));
    c.rect(479, dy - 16, 482, dy - 1, solid(WALL_D));
    c.rect(483, dy - 12, 486, dy - 6, solid(WHITE));
    c.poly({{420, dy - 2}, {456, dy - 6}, {462, dy - 1}, {424, dy + 2}}, solid(WHITE));
    c.poly({{440, dy - 4}, {446, dy - 4}, {446, dy - 1}, {440, dy - 1}}, solid(CURTAIN));
    // Shelf of books.
    const int sy = 132;
    c.rect(dx0 + 10, sy, dx1 - 10, sy + 5, solid(WOOD_L));
    c.rect(dx0 + 10, sy + 6, dx1 - 10, sy + 8, solid(WOOD_D));
    c.rect(dx0 + 16, sy + 9, dx1 - 16, sy + 12, mix(WALL_D, SHADOW, 6));
    const int spines[] = {CURTAIN, TW_M, PLANT,  WOOD, CURTAIN_D, TW_D,
                          PLANT_L, WALL, WOOD_D, TW_M, CURTAIN};
    int bx = dx0 + 18;
    for (int i = 0; bx < dx1 - 60; ++i) {
        int w = 7 + int(6 * rand01(i, 0, 10));
        int h = 30 + int(14 * rand01(i, 1, 10));
        int col = spines[i % 11];
        c.rect(bx, sy - h, bx + w - 1, sy - 1, solid(col));
        c.rect(bx, sy - h + 5, bx + w - 1, sy - h + 6, solid(col == WALL ? WOOD_L : WALL));
        c.rect(bx + w - 2, sy - h, bx + w - 1, sy - 1, solid(SHADOW));
        bx += w;
    }
    // The last book leans against the others.
    c.poly({{double(bx + 2), double(sy - 1)},
            {double(bx + 12), double(sy - 1)},
            {double(bx + 40), double(sy - 34)},
            {double(bx + 30), double(sy - 38)}},
           solid(TW_P));
    // A framed picture on the left wall.
    c.rect(22, 80, 70, 140, solid(WOOD_D));
    c.rect(26, 84, 66, 136, vramp({TW_P, CURTAIN}, 84, 136, 1.0, 4));
    c.circle(46, 112, 8, solid(LAMP));
    c.rect(26, 120, 66, 136, solid(TW_M));
    return c;
}

// ---------------------------------------------------------------------------------------------
// 8: the night sky full of stars over a calm sea, the Milky Way rising from the horizon.
Canvas starry_sea() {
    // clang-format off
    enum { K, SKY_T, SKY, SKY_L, HAZE, MILKY, MILKY_L, STAR, SEA_D, SEA, SEA_L, LAND, WARM, BLUE,
           ROSE, WHITE };
    // clang-format on
    const Palette pal = {{
        {0, 0, 0},     // K
        {0, 1, 3},     // SKY_T
        {1, 2, 5},     // SKY
        {2, 3, 7},     // SKY_L
        {3, 5, 9},     // HAZE
        {5, 6, 10},    // MILKY
        {8, 9, 13},    // MILKY_L
        {12, 13, 15},  // STAR
        {0, 1, 2},     // SEA_D
        {1, 2, 4},     // SEA
        {3, 4, 7},     // SEA_L
        {1, 1, 2},     // LAND
        {15, 13, 9},   // WARM
        {9, 12, 15},   // BLUE
        {10, 6, 9},    // ROSE
        {15, 15, 15}   // WHITE
    }};
    Canvas c(pal, K);
    constexpr int horizon = 280;
    const std::vector<int> sky_ramp = {SKY_T, SKY, SKY_L, HAZE};
    auto sky_t = [&](int, int y) { return std::pow(clamp01(y / double(horizon)), 1.6); };
    // The band of the Milky Way: a soft diagonal with dark lanes.
    auto milky = [&](double x, double y) {
        double u = (x - 430) * 0.8 - (y - 280) * 0.6;  // across the band
        double w = 70 + 20 * fbm(x / 120.0, y / 120.0, 2, 3);
        double band = std::exp(-u * u / (w * w));
        double cloudy = fbm(x / 40.0, y / 40.0, 4, 4);
        double lane = std::abs(u + 10 - 30 * (fbm(x / 90.0, y / 90.0, 2, 5) - 0.5)) < 9 ? 0.5 : 1.0;
        return band * (0.4 + cloudy) * lane;
    };
    c.rect(0, 0, kWidth - 1, horizon - 1, [&](int x, int y) {
        double m = milky(x, y);
        if (m > 0.95) return ramp_at({MILKY, MILKY_L}, (m - 0.95) * 2.2, x, y, 2);
        if (m > 0.5)
            return dither(ramp_at(sky_ramp, sky_t(x, y) + 0.2, x, y, 2), MILKY,
                          level_of((m - 0.5) * 2.2, 2), x, y);
        return ramp_at(sky_ramp, sky_t(x, y) + m * 0.4, x, y, 2);
    });
    // Stars: many faint points, thicker in the band, a few bright ones with rays.
    sprinkle(c, 0, 0, kWidth - 1, horizon - 4, 0.006, 21, [&](int x, int y, double r) -> int {
        double m = milky(x, y);
        if (r > 0.35 + m * 0.6) return c.get(x, y);
        return r < 0.08 ? WHITE : (r < 0.16 ? BLUE : (r < 0.2 ? WARM : STAR));
    });
    sprinkle(c, 0, 0, kWidth - 1, horizon - 30, 0.0003, 22, [&](int x, int y, double r) -> int {
        sparkle(c, x, y, r < 0.3 ? 2 : 1, WHITE, r < 0.5 ? BLUE : STAR);
        return WHITE;
    });
    for (auto [sx, sy, arm] :
         {std::array<int, 3>{120, 60, 4}, {512, 40, 3}, {300, 120, 3}, {580, 150, 2}}) {
        sparkle(c, sx, sy, arm, WHITE, STAR);
        c.set(sx - 1, sy - 1, MILKY);
        c.set(sx + 1, sy + 1, MILKY);
        c.set(sx + 1, sy - 1, MILKY);
        c.set(sx - 1, sy + 1, MILKY);
    }
    // A falling star.
    for (int i = 0; i < 60; ++i) {
        int x = 200 - i * 2, y = 70 + i;
        c.set(x, y, i < 10 ? WHITE : (i < 30 ? STAR : (i % 2 ? MILKY : c.get(x, y))));
        if (i < 20) c.set(x + 1, y, STAR);
    }
    // A faint glow along the horizon and the dark line of a far shore.
    c.region(
        0, horizon - 4, 239, horizon - 1,
        [](int x, int y) { return y >= horizon - 3 * std::sin(kPi * x / 240.0) - 1; }, solid(LAND));
    // The cape on the right, in silhouette, with its lighthouse.
    c.region(
        380, 200, kWidth - 1, horizon + 2,
        [](int x, int y) {
            double top = horizon - 6 - 44 * smoothstep(400, 560, x) - 6 * fbm(x / 20.0, 0, 3, 23);
            return y >= top;
        },
        solid(LAND));
    c.rect(598, 212, 603, 232, solid(LAND));
    c.rect(596, 210, 605, 212, solid(LAND));
    sparkle(c, 600, 207, 3, WHITE, WARM);
    c.poly({{598, 205}, {470, 192}, {470, 208}}, veil(HAZE, 3));

    // The sea: the sky's light laid on it in broken streaks, darker near.
    c.rect(0, horizon, kWidth - 1, kHeight - 1, vramp({SEA, SEA_D, K}, horizon, kHeight, 0.7, 4));
    c.region(
        380, horizon, kWidth - 1, horizon + 3, [](int, int) { return true; }, solid(LAND));
    glints(
        c, 0, horizon + 2, kWidth - 1, kHeight - 30, 24,
        [&](int x, int y) {
            double m = milky(x, 2 * horizon - y);
            return 0.12 + 0.5 * m * (1 - (y - horizon) / 120.0);
        },
        SEA_L, 3);
    glints(
        c, 400, horizon + 4, kWidth - 1, 320, 25,
        [](int x, int y) {
            return std::exp(-std::pow((x - 600) / 20.0, 2)) * (1 - (y - horizon) / 40.0) * 2;
        },
        WARM, 2);
    return c;
}

// ---------------------------------------------------------------------------------------------
// 9: close-up of a letter on a wooden desk, its envelope and a pen beside it.
Canvas letter_desk() {
    // clang-format off
    enum { K, WOOD_K, WOOD_D, WOOD, WOOD_L, WOOD_H, PAPER_S, PAPER, RULE, INK, RED, RED_D, ENV_S,
           ENV, LEAF, WHITE };
    // clang-format on
    const Palette pal = {{
        {0, 0, 0},     // K
        {3, 1, 1},     // WOOD_K
        {5, 3, 2},     // WOOD_D
        {7, 4, 2},     // WOOD
        {9, 6, 3},     // WOOD_L
        {11, 8, 4},    // WOOD_H
        {12, 11, 9},   // PAPER_S
        {15, 14, 12},  // PAPER
        {9, 10, 12},   // RULE
        {2, 3, 7},     // INK
        {12, 3, 3},    // RED
        {7, 1, 2},     // RED_D
        {11, 10, 8},   // ENV_S
        {14, 13, 10},  // ENV
        {5, 8, 4},     // LEAF
        {15, 15, 15}   // WHITE
    }};
    Canvas c(pal, K);
    // Wood grain: long wavy lines, lit toward the top left.
    c.fill([&](int x, int y) {
        double warp = 14 * fbm(x / 160.0, y / 40.0, 3, 31);
        double g = std::sin((y + warp * 3 + 6 * std::sin(x / 90.0)) / 3.6);
        double t = 0.6 + 0.12 * g - 0.35 * smoothstep(0, 700, x + y * 0.8) +
                   0.12 * (fbm(x / 80.0, y / 8.0, 2, 32) - 0.5);
        return ramp_at({WOOD_K, WOOD_D, WOOD, WOOD_L, WOOD_H}, t, x, y, 4);
    });
    // Rotates a point about a centre.
    auto rot = [](Pt p, Pt o, double a) {
        double s = std::sin(a), co = std::cos(a);
        return Pt{o.x + (p.x - o.x) * co - (p.y - o.y) * s,
                  o.y + (p.x - o.x) * s + (p.y - o.y) * co};
    };
    auto rect_at = [&](double x0, double y0, double x1, double y1, Pt o, double a) {
        return std::vector<Pt>{rot({x0, y0}, o, a), rot({x1, y0}, o, a), rot({x1, y1}, o, a),
                               rot({x0, y1}, o, a)};
    };
    // The envelope, under the letter, turned the other way.
    const Pt eo{470, 150};
    const double ea = 0.16;
    c.poly(rect_at(356, 50, 600, 206, {eo.x + 6, eo.y + 6}, ea), veil(WOOD_K, 10));
    c.poly(rect_at(350, 44, 594, 200, eo, ea), solid(ENV));
    c.poly({rot({350, 44}, eo, ea), rot({594, 44}, eo, ea), rot({472, 124}, eo, ea)}, solid(ENV_S));
    c.poly({rot({356, 44}, eo, ea), rot({588, 44}, eo, ea), rot({472, 118}, eo, ea)}, solid(ENV));
    // The stamp and the seal.
    c.poly(rect_at(540, 56, 582, 106, eo, ea),
           [&](int x, int y) { return (x + y) % 3 == 0 ? ENV_S : WHITE; });
    c.poly(rect_at(545, 61, 577, 101, eo, ea), solid(LEAF));
    Pt sc = rot({561, 78}, eo, ea);
    c.circle(sc.x, sc.y, 9, solid(WHITE));
    c.circle(sc.x, sc.y, 6, solid(RED));
    Pt wax = rot({472, 122}, eo, ea);
    c.circle(wax.x + 2, wax.y + 2, 15, veil(WOOD_K, 8));
    c.circle(wax.x, wax.y, 15, solid(RED_D));
    c.circle(wax.x - 1, wax.y - 1, 12, solid(RED));
    c.circle(wax.x - 1, wax.y - 1, 7, solid(RED_D));
    c.circle(wax.x - 3, wax.y - 3, 3, solid(WHITE));

    // The letter: a sheet slightly turned, with ruled lines and a hand that fills part of it.
    const Pt lo{250, 230};
    const double la = -0.07;
    c.poly(rect_at(102, 40, 408, 440, {lo.x + 8, lo.y + 8}, la), veil(WOOD_K, 10));
    c.poly(rect_at(96, 34, 402, 434, lo, la), solid(PAPER));
    c.poly(rect_at(96, 34, 104, 434, lo, la), solid(PAPER_S));
    // Vertical rules, the way Japanese letter paper runs, written right to left.
    for (int col = 0; col < 11; ++col) {
        double cx = 380 - col * 26;
        Pt a = rot({cx, 50}, lo, la), b = rot({cx, 420}, lo, la);
        c.line(int(a.x), int(a.y), int(b.x), int(b.y), RULE);
        if (col == 0 || col > 8) continue;
        // Handwriting: one made-up kana-like character every 16 pixels down the column, each
        // put together from two or three strokes of a small set, the column ending at its sentence.
        double end = col == 8 ? 170 : 230 + 70 * rand01(col, 0, 33);
        for (double y = 60; y < end; y += 16) {
            double gx = cx - 19;
            uint32_t h = hash3(col, int(y), 34);
            if (h % 11 == 0) continue;  // a pause between words
            int strokes = 2 + int(h % 2);
            for (int s = 0; s < strokes; ++s) {
                static const double shapes[5][4][2] = {
                    {{1, 3}, {5, 2}, {9, 2}, {10, 2}},  // a rising bar
                    {{5, 1}, {5, 6}, {5, 10}, {3, 9}},  // a hooked stem
                    {{2, 3}, {8, 4}, {7, 9}, {2, 10}},  // a sweep
                    {{8, 0}, {9, 2}, {9, 2}, {9, 2}},   // a tick
                    {{2, 6}, {5, 4}, {8, 7}, {6, 10}},  // a loop
                };
                const auto& sh = shapes[(h >> (3 * s + 4)) % 5];
                double ox = (int((h >> (2 * s + 20)) % 3) - 1) * 1.5, oy = s * 1.0;
                for (int k = 0; k < 3; ++k) {
                    Pt a = rot({gx + sh[k][0] + ox, y + sh[k][1] + oy}, lo, la);
                    Pt b = rot({gx + sh[k + 1][0] + ox, y + sh[k + 1][1] + oy}, lo, la);
                    c.line(int(a.x), int(a.y), int(b.x), int(b.y), INK);
                }
            }
        }
    }
    // A pressed maple leaf lying on the sheet.
    const Pt leaf = rot({170, 330}, lo, la);
    std::vector<Pt> outline;
    for (int i = 0; i < 140; ++i) {
        double a = 2 * kPi * i / 140 - kPi / 2;
        double lobe = std::pow(std::abs(std::cos(2.5 * (a + kPi / 2))), 0.6);
        double r = 30 * (0.45 + 0.55 * lobe) * (a > kPi * 0.3 && a < kPi * 0.7 ? 0.55 : 1.0);
        outline.push_back({leaf.x + r * std::cos(a), leaf.y + r * std::sin(a) * 0.95});
    }
    for (Pt& p : outline) p = Pt{p.x + 5, p.y + 6};
    c.poly(outline, veil(PAPER_S, 12));
    for (Pt& p : outline) p = Pt{p.x - 5, p.y - 6};
    c.poly(outline, [](int x, int y) { return dither(RED, RED_D, 2, x, y); });
    for (int k = 0; k < 5; ++k) {
        double a = -kPi / 2 + (k - 2) * 2 * kPi / 5;
        c.thick_line(leaf.x, leaf.y, leaf.x + 26 * std::cos(a), leaf.y + 26 * std::sin(a), 1.2,
                     solid(RED_D));
    }
    c.thick_line(leaf.x, leaf.y, leaf.x + 4, leaf.y + 30, 1.5, solid(RED_D));
    // A fountain pen across the lower right.
    const Pt p0{430, 330}, p1{600, 270};
    c.thick_line(p0.x + 5, p0.y + 7, p1.x + 5, p1.y + 7, 12, veil(WOOD_K, 10));
    c.thick_line(p0.x, p0.y, p1.x, p1.y, 12, solid(K));
    c.thick_line(p0.x + 1, p0.y - 3, p1.x + 1, p1.y - 3, 2, solid(WOOD_D));
    c.thick_line(p0.x + 50, p0.y - 18, p0.x + 56, p0.y - 20, 13, solid(WOOD_H));
    c.poly({{p0.x - 4, p0.y - 4}, {p0.x + 4, p0.y + 5}, {p0.x - 30, p0.y + 14}}, solid(WOOD_H));
    c.line(int(p0.x - 2), int(p0.y + 2), int(p0.x - 26), int(p0.y + 12), K);
    c.thick_line(p0.x + 90, p0.y - 30, p0.x + 140, p0.y - 48, 2, solid(WOOD_H));
    return c;
}

// ---------------------------------------------------------------------------------------------
// 10: the card the gallery shows for a picture not yet seen.
Canvas locked_card() {
    // clang-format off
    enum { K, DARK, MID, LIGHT, EDGE, WHITE = 15 };
    // clang-format on
    // Five blue-greys carry the card; the other entries continue the ramp, unused but distinct.
    const Palette pal = {{
        {0, 0, 0},   // K
        {1, 1, 3},   // DARK
        {3, 3, 6},   // MID
        {5, 5, 9},   // LIGHT
        {8, 8, 12},  // EDGE
        {9, 9, 12},
        {10, 10, 13},
        {11, 11, 13},
        {12, 12, 14},
        {13, 13, 14},
        {14, 14, 15},
        {2, 2, 4},
        {4, 4, 7},
        {6, 6, 10},
        {7, 7, 11},
        {15, 15, 15}  // WHITE
    }};
    Canvas c(pal, K);
    // A quiet lattice over the whole screen.
    c.fill([](int x, int y) { return ((x + y) % 8 == 0 || (x - y + 800) % 8 == 0) ? DARK : K; });
    // The card: a frame with a double rule and a large question mark.
    const int x0 = 220, y0 = 64, x1 = 419, y1 = 300;
    c.rect(x0 + 6, y0 + 6, x1 + 6, y1 + 6, solid(K));
    c.rect(x0, y0, x1, y1, vramp({MID, DARK}, y0, y1, 1.0, 4));
    c.rect_outline(x0, y0, x1, y1, EDGE);
    c.rect_outline(x0 + 6, y0 + 6, x1 - 6, y1 - 6, LIGHT);
    c.rect_outline(x0 + 8, y0 + 8, x1 - 8, y1 - 8, MID);
    const double qx = (x0 + x1) / 2.0, qy = 150;
    auto arc = [&](double ox, double oy, int col) {
        for (double a = -kPi * 1.05; a < kPi * 0.45; a += 0.02) {
            double x = qx + ox + 38 * std::cos(a), y = qy + oy + 36 * std::sin(a);
            c.circle(x, y, 11, solid(col));
        }
        c.thick_line(qx + ox + 12, qy + oy + 34, qx + ox, qy + oy + 52, 22, solid(col));
        c.circle(qx + ox + 1, qy + oy + 50, 11, solid(col));
        c.rect(int(qx + ox - 11), int(qy + oy + 50), int(qx + ox + 10), int(qy + oy + 72),
               solid(col));
        c.circle(qx + ox, qy + oy + 100, 13, solid(col));
    };
    arc(5, 5, K);
    arc(-2, -2, EDGE);
    arc(0, 0, LIGHT);
    return c;
}

}  // namespace

Canvas with_window(const Canvas& picture, bool title, bool light) {
    Canvas c = picture;
    // The title menu's panel, or the message window: three pixels in four to colour 0 (or 15),
    // in the lattice the player uses, with sample characters in the other colour.
    const int x0 = title ? 248 : 72, y0 = title ? 280 : 312, x1 = title ? 391 : 567, y1 = 391;
    const int shade = light && !title ? 15 : 0, ink = 15 - shade;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            if (x % 4 != (y % 2 == 0 ? 2 : 0)) c.set(x, y, shade);
    const char* const* glyphs[3] = {kGlyphU, kGlyphMi, kGlyphBe};
    const int lines = title ? 6 : 4, cols = title ? 8 : 30, tx = title ? 256 : 80,
              ty = title ? 288 : 320;
    for (int l = 0; l < lines; ++l)
        for (int k = 0; k < cols - (l * 7) % 9; ++k)
            glyph(c, glyphs[(l + k * 2) % 3], tx + 16 * k + 2, ty + 16 * l + 2, 1, ink);
    return c;
}

const std::vector<Scene>& scenes() {
    static const std::vector<Scene> all = {
        {"the town at dusk (title)", title_dusk},
        {"the station by the sea, morning", station_morning},
        {"the classroom after school", classroom},
        {"the shrine on the hill", shrine_steps},
        {"the beach at sunset", beach_sunset},
        {"the shopping street at night", street_night},
        {"the lighthouse on the cape", lighthouse_cape},
        {"a small room at dusk", cosy_room},
        {"stars over the sea (ending)", starry_sea},
        {"a letter on the desk", letter_desk},
        {"the locked card of the gallery", locked_card},
    };
    return all;
}

}  // namespace scenegen
