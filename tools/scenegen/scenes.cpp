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
                int len = 2 + int(rand01(x, y, seed + 1) * (3 + w * 14 * (y - y0 + 20) / (y1 - y0 + 20)));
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
    c.region(x0, y0, x1, y1, [&](int x, int y) { return mask(x, y); },
             [&](int x, int y) { return mask(x, y + depth) ? body(x, y) : rim(x, y); });
}

// ---------------------------------------------------------------------------------------------
// 0: the town across the bay at dusk; the lower middle stays quiet for the title menu.
Canvas title_dusk() {
    enum { K, NAVY, INDIGO, VIOLET, MAUVE, ROSE, ORANGE, GOLD, HILL, CAPE, SEA_D, SEA_M, SEA_L,
           WALL, LAMP, WHITE };
    const Palette pal = {{{0, 0, 1}, {1, 1, 4}, {3, 2, 6}, {6, 3, 8}, {10, 4, 8}, {14, 6, 6},
                          {15, 9, 4}, {15, 13, 7}, {1, 1, 3}, {4, 2, 6}, {1, 2, 5}, {3, 3, 8},
                          {9, 5, 9}, {3, 2, 5}, {15, 11, 3}, {15, 15, 14}}};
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
    cloud(c, 260, 120, 639, 175, strata(148, 14, 270, 700, 3),
          [&](int x, int y) { return ramp_at(sky_ramp, sky_t(x, y) - 0.22, x, y, 4); },
          [&](int x, int y) { return ramp_at(sky_ramp, sky_t(x, y) + 0.18, x, y, 4); }, 3);
    cloud(c, 0, 185, 420, 225, strata(205, 10, -40, 380, 8),
          [&](int x, int y) { return ramp_at(sky_ramp, sky_t(x, y) - 0.2, x, y, 4); },
          [&](int x, int y) { return ramp_at(sky_ramp, sky_t(x, y) + 0.12, x, y, 4); }, 2);
    cloud(c, 380, 205, 639, 240, strata(222, 7, 400, 660, 21),
          [&](int x, int y) { return ramp_at(sky_ramp, sky_t(x, y) - 0.16, x, y, 4); },
          [&](int x, int y) { return ramp_at(sky_ramp, sky_t(x, y) + 0.1, x, y, 4); }, 2);

    // The far cape with its lighthouse.
    auto cape_y = [](int x) {
        return horizon - 12 * smoothstep(470, 560, x) - 4 * fbm(x / 30.0, 0, 2, 4);
    };
    c.region(460, 230, 639, horizon - 1, [&](int x, int y) { return y >= cape_y(x); }, solid(CAPE));
    c.rect(600, 233, 602, 250, solid(CAPE));
    c.rect(599, 231, 603, 232, solid(CAPE));
    sparkle(c, 601, 230, 3, WHITE, GOLD);

    // The town: rows of houses climbing the hill, each row in front of the one above it.
    auto hill_y = [](double x) { return horizon - 118 * std::pow(clamp01(1 - x / 380.0), 1.25); };
    c.region(0, 130, 400, horizon - 1, [&](int x, int y) {
        return y >= hill_y(x) + 3 * (fbm(x / 25.0, 1, 2, 9) - 0.5);
    }, solid(HILL));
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
                    c.rect(wx, wy, wx + 2, wy + 3, solid(rand01(wx, row, seed + 6) < 0.8 ? LAMP : GOLD));
                }
            x += w + 2 + 10 * rand01(xa, row, seed + 7);
        }
    }
    // The sea wall at the foot of the town.
    c.rect(0, horizon - 3, 385, horizon - 1, solid(HILL));
    for (int x = 0; x < 380; x += 37 + int(20 * rand01(x, 0, 77))) c.rect(x, horizon - 5, x + 1, horizon - 2, solid(LAMP));

    // The sea: glow under the sky, darker toward the shore.
    c.rect(0, horizon, kWidth - 1, kHeight - 1, [&](int x, int y) {
        double t = clamp01((y - horizon) / 110.0);
        double glow = std::exp(-std::pow((x - sunx) / 170.0, 2)) * (1 - t);
        return ramp_at({SEA_L, SEA_M, SEA_D, SEA_D, K}, clamp01(std::pow(t, 0.7) - glow * 0.35), x, y, 4);
    });
    glints(c, 300, horizon + 2, kWidth - 1, 330, 41, [&](int x, int y) {
        return std::exp(-std::pow((x - sunx) / 110.0, 2)) * (1 - (y - horizon) / 80.0);
    }, ORANGE);
    glints(c, 0, horizon + 3, kWidth - 1, 320, 43, [&](int, int y) {
        return 0.35 * (1 - (y - horizon) / 60.0);
    }, SEA_L, 4);
    // Reflections of the sea-wall lamps, broken by the swell.
    for (int x = 0; x < 380; x += 37 + int(20 * rand01(x, 0, 77)))
        for (int y = horizon + 1; y < horizon + 34; y += 2) {
            int jx = x + int(3 * (rand01(x, y, 78) - 0.5));
            int len = 1 + int(3 * rand01(x, y, 79) * (1 - (y - horizon) / 34.0));
            c.rect(jx - len / 2, y, jx + len / 2 + 1, y, solid(y < horizon + 14 ? LAMP : ORANGE));
        }
    return c;
}

