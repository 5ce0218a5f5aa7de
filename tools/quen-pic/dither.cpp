#include "dither.h"

#include <algorithm>
#include <array>
#include <thread>

namespace quenpic {

namespace {

struct Rgb {
    int r, g, b;
};
int luma(const Colour& c) { return 299 * c[0] + 587 * c[1] + 114 * c[2]; }

// Nearest palette colour under a luminance-weighted distance, among the entries whose bit is set
// in allowed.
struct Matcher {
    std::vector<Rgb> pal;
    uint32_t all = 0;      // every entry
    uint32_t free = 0;     // the entries that may be used anywhere
    explicit Matcher(const Mapping& m) {
        for (size_t i = 0; i < m.colours.size(); ++i) {
            const Colour& c = m.colours[i];
            pal.push_back({c[0] * 17, c[1] * 17, c[2] * 17});
            all |= 1u << i;
            if (!m.near_only[i]) free |= 1u << i;
        }
        if (!free) free = all;
    }
    int nearest(int r, int g, int b, uint32_t allowed) const {
        int best = 0, bd = 1 << 30;
        const int n = int(pal.size());
        for (int i = 0; i < n; ++i) {
            if (!(allowed >> i & 1)) continue;
            int dr = r - pal[size_t(i)].r, dg = g - pal[size_t(i)].g, db = b - pal[size_t(i)].b;
            int d = 3 * dr * dr + 6 * dg * dg + db * db;
            if (d < bd) bd = d, best = i;
        }
        return best;
    }
    // The n entries nearest to a colour among the allowed ones.
    uint32_t closest(int r, int g, int b, int n, uint32_t allowed) const {
        uint32_t out = 0;
        for (int k = 0; k < n && allowed; ++k) {
            int i = nearest(r, g, b, allowed);
            out |= 1u << i;
            allowed &= ~(1u << i);
        }
        return out;
    }
    int distance(int r, int g, int b, int i) const {
        int dr = r - pal[size_t(i)].r, dg = g - pal[size_t(i)].g, db = b - pal[size_t(i)].b;
        return 3 * dr * dr + 6 * dg * dg + db * db;
    }
    // What a pixel of this colour may be drawn with: the free entries, and a near-only entry
    // that is at least as near to it as the nearest free one (so that a shadow may mix in
    // black, but a mid-tone never).
    uint32_t allowed_for(int r, int g, int b) const {
        uint32_t out = free;
        const int near = distance(r, g, b, nearest(r, g, b, free));
        for (size_t i = 0; i < pal.size(); ++i)
            if (!(free >> i & 1) && distance(r, g, b, int(i)) <= near) out |= 1u << i;
        return out;
    }
};

constexpr uint8_t kBayer8[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};

}  // namespace

void keep_near_only_near(const std::vector<uint8_t>& rgb, const Mapping& mapping, std::vector<uint8_t>& idx) {
    const Matcher m(mapping);
    for (size_t i = 0; i < idx.size(); ++i) {
        if (!mapping.near_only[idx[i]]) continue;
        const uint8_t* p = &rgb[3 * i];
        uint32_t allowed = m.allowed_for(p[0], p[1], p[2]);
        if (!(allowed >> idx[i] & 1)) idx[i] = uint8_t(m.nearest(p[0], p[1], p[2], allowed));
    }
}

// The plan of a colour mixes only its nearest few palette entries: the mean would come out
// closer with more, but a far colour shows as a dot of another hue.
constexpr int kPlanColours = 4;

// Pattern dithering: for each colour a plan of 64 palette entries whose mix approximates it is
// built by error accumulation, sorted by brightness, and the 8x8 threshold matrix picks one entry
// of the plan per pixel. strength scales the accumulated error. Plans are made once per colour at
// 6 bits a component, spread over the processor's cores.
std::vector<uint8_t> ordered_dither(const std::vector<uint8_t>& rgb, int w, int h, const Mapping& mapping,
                                    int strength, int threads_wanted, int ox, int oy) {
    const Matcher m(mapping);
    const std::vector<Colour>& palette = mapping.colours;
    std::vector<int> by_brightness;
    for (size_t i = 0; i < palette.size(); ++i) by_brightness.push_back(int(i));
    std::stable_sort(by_brightness.begin(), by_brightness.end(),
                     [&](int a, int b) { return luma(palette[size_t(a)]) < luma(palette[size_t(b)]); });
    const size_t n = size_t(w) * size_t(h);
    std::vector<uint32_t> key(n);
    std::vector<int32_t> plan_of(1 << 18, -1);
    std::vector<uint32_t> keys;  // the distinct colours, in order of appearance
    // A pixel of exactly a palette colour keeps it: flat drawings come through untouched.
    std::vector<int> exact(n, -1);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = &rgb[3 * i];
        for (size_t k = 0; k < m.pal.size(); ++k)
            if (p[0] == m.pal[k].r && p[1] == m.pal[k].g && p[2] == m.pal[k].b) {
                exact[i] = int(k);
                break;
            }
        if (exact[i] >= 0) continue;
        key[i] = uint32_t((p[0] >> 2) << 12 | (p[1] >> 2) << 6 | (p[2] >> 2));
        if (plan_of[key[i]] < 0) plan_of[key[i]] = int32_t(keys.size()), keys.push_back(key[i]);
    }
    const float mult = float(strength) / 100.0f;
    std::vector<std::array<uint8_t, 64>> plans(keys.size());
    auto make_plans = [&](size_t from, size_t to) {
        for (size_t k = from; k < to; ++k) {
            uint32_t c = keys[k];
            int gr = int(c >> 12 << 2 | 2), gg = int((c >> 6 & 63) << 2 | 2), gb = int((c & 63) << 2 | 2);
            std::array<uint8_t, 64>& plan = plans[k];
            if (strength == 0) {
                plan.fill(uint8_t(m.nearest(gr, gg, gb, m.all)));
                continue;
            }
            const uint32_t allowed = m.closest(gr, gg, gb, kPlanColours, m.allowed_for(gr, gg, gb));
            float er = 0, eg = 0, eb = 0;
            int count[16] = {};
            for (int step = 0; step < 64; ++step) {
                int i = m.nearest(std::clamp(int(float(gr) + er * mult), 0, 255),
                                  std::clamp(int(float(gg) + eg * mult), 0, 255),
                                  std::clamp(int(float(gb) + eb * mult), 0, 255), allowed);
                ++count[i];
                er += float(gr - m.pal[size_t(i)].r);
                eg += float(gg - m.pal[size_t(i)].g);
                eb += float(gb - m.pal[size_t(i)].b);
            }
            size_t at = 0;
            for (int i : by_brightness)
                for (int k = 0; k < count[i]; ++k) plan[at++] = uint8_t(i);
        }
    };
    size_t threads = threads_wanted > 0 ? size_t(threads_wanted) : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
    if (keys.size() < 4096) threads = 1;
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t)
        pool.emplace_back(make_plans, keys.size() * t / threads, keys.size() * (t + 1) / threads);
    make_plans(0, keys.size() / threads);
    for (auto& t : pool) t.join();

    std::vector<uint8_t> out(n);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            size_t i = size_t(y) * size_t(w) + size_t(x);
            out[i] = exact[i] >= 0 ? uint8_t(exact[i]) : plans[size_t(plan_of[key[i]])][kBayer8[(y + oy) & 7][(x + ox) & 7]];
        }
    return out;
}

}  // namespace quenpic
