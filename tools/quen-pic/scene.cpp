// Arranging the first picture on the screen, drawing layers over it, and the insets that change
// a part of such a scene.
#include <stb_image_resize.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "convert.h"

namespace quenpic {

namespace {

// Every error in this file is thrown from here as a complete sentence for the user; noreturn lets
// callers go on without a return after it.
[[noreturn]] void fail(const std::string& msg) { throw std::runtime_error(msg); }

std::string num(long v) { return std::to_string(v); }

// A whole multiple up (2x, 3x...) of a picture: pixel art, whose pixels must stay square and
// sharp.
bool whole_multiple(const Image& in, int nw, int nh) {
    // Both factors must be whole and equal: 320 x 200 to 640 x 400 qualifies, to 640 x 200 does
    // not, since it would stretch the pixels.
    return nw > in.width && nw % in.width == 0 && nh % in.height == 0 && nw / in.width == nh / in.height;
}

Image nearest_resized(const Image& in, int nw, int nh) {
    Image out;
    out.width = nw;
    out.height = nh;
    out.rgba.resize(size_t(nw) * size_t(nh) * 4);
    for (int y = 0; y < nh; ++y) {
        // Adding half the source size before dividing samples near the middle of each output
        // pixel: from 200 rows to 400, y = 1 gives 300 / 400 = 0 and y = 2 gives 500 / 400 = 1, so
        // each source row is used twice. The 64-bit product keeps large sizes from overflowing.
        const int sy = std::min(in.height - 1, int((int64_t(y) * in.height + in.height / 2) / nh));
        for (int x = 0; x < nw; ++x) {
            const int sx = std::min(in.width - 1, int((int64_t(x) * in.width + in.width / 2) / nw));
            std::memcpy(&out.rgba[(size_t(y) * size_t(nw) + size_t(x)) * 4],
                        &in.rgba[(size_t(sy) * size_t(in.width) + size_t(sx)) * 4], 4);
        }
    }
    return out;
}

}  // namespace

// Chooses the method: a picture already of the right size is copied unfiltered, a whole multiple
// goes to nearest neighbour even if that was not asked for, and the rest is filtered.
Image resized(const Image& in, int nw, int nh, bool nearest) {
    if (nw == in.width && nh == in.height) return in;
    if (nearest || whole_multiple(in, nw, nh)) return nearest_resized(in, nw, nh);
    Image scaled;
    scaled.width = nw;
    scaled.height = nh;
    scaled.rgba.resize(size_t(nw) * size_t(nh) * 4);
    // Strides of 0 mean rows without padding. The colours are filtered in linear light, and naming
    // channel 3 as alpha makes them count by their opacity, so that the hidden colour of
    // transparent pixels does not bleed into the edges.
    if (!stbir_resize_uint8_srgb(in.rgba.data(), in.width, in.height, 0, scaled.rgba.data(), nw, nh, 0,
                                 4, 3, 0))
        fail("cannot scale the picture");
    return scaled;
}

namespace {

// Scales and positions the first picture and records in place how its pixels map to the screen:
// the factor on each axis and the screen position of its top-left corner. Layers placed in this
// picture's own pixels are converted with those numbers. AsIs returns only the picture, at opt.x,
// opt.y; Fit and Crop return a full screen.
Image arrange_placed(const Image& in, Options& opt, Placement& place) {
    if (in.width <= 0 || in.height <= 0) fail("the picture is empty");
    if (opt.geometry == Geometry::AsIs) {
        const bool scaled = opt.scale > 0 || (opt.box_w > 0 && opt.box_h > 0);
        Image out = in;
        if (scaled) {
            // A percentage wins over a box. For a box the smaller ratio is taken, so that both
            // sides fit: 800 x 600 into 320 x 240 gives 0.4. The lower bound of 1 keeps a very
            // thin picture from vanishing.
            double k = opt.scale > 0 ? opt.scale / 100.0
                                     : std::min(double(opt.box_w) / in.width, double(opt.box_h) / in.height);
            int nw = std::max(1, int(std::lround(in.width * k))), nh = std::max(1, int(std::lround(in.height * k)));
            if (opt.box_w > 0) nw = std::min(nw, opt.box_w), nh = std::min(nh, opt.box_h);
            // Checked before resizing, so that a huge scale fails with a message instead of
            // allocating a huge picture.
            if (nw > kScreenW || nh > kScreenH)
                fail("scaled, the picture is " + num(nw) + " x " + num(nh) +
                     ", larger than the screen (640 x 400): give a smaller --scale");
            out = resized(in, nw, nh, opt.nearest);
        }
        if (opt.x < 0 || opt.y < 0 || opt.x + out.width > kScreenW || opt.y + out.height > kScreenH) {
            std::string advice = opt.x || opt.y ? "place it further up or left with --at" : "";
            if (scaled) advice += ", or give a smaller --scale";
            else
                advice += std::string(advice.empty() ? "use --fit or --crop to scale it to the screen, or " : ", or ") +
                          "make it smaller with --scale";
            fail(std::string(scaled ? "scaled, " : "") + "the picture is " + num(out.width) + " x " +
                 num(out.height) + ", which does not fit in 640 x 400 at " + num(opt.x) + "," + num(opt.y) +
                 ": " + advice);
        }
        // The factors come from the rounded size, not from k: 333 pixels at 50 percent become 167,
        // so the factor is 167 / 333, about 0.5015. Layers then line up with the pixels really
        // drawn.
        place = {double(out.width) / in.width, double(out.height) / in.height, opt.x, opt.y};
        return out;
    }
    double sx = double(kScreenW) / in.width, sy = double(kScreenH) / in.height;
    // The smaller ratio fits, the larger fills. For 800 x 600 the ratios are 0.8 and 0.667: Fit
    // gives 533 x 400, Crop gives 640 x 480.
    double s = opt.geometry == Geometry::Fit ? std::min(sx, sy) : std::max(sx, sy);
    int nw = std::max(1, int(std::lround(in.width * s))), nh = std::max(1, int(std::lround(in.height * s)));
    if (opt.geometry == Geometry::Fit) nw = std::min(nw, kScreenW), nh = std::min(nh, kScreenH);
    else nw = std::max(nw, kScreenW), nh = std::max(nh, kScreenH);
    Image scaled = resized(in, nw, nh, opt.nearest);
    // Fit: centred on black; Crop: the middle of the scaled picture.
    Image out;
    out.width = kScreenW;
    out.height = kScreenH;
    out.rgba.assign(size_t(kScreenW) * kScreenH * 4, 0);
    // The borders are made opaque, so they stay black whatever background colour compose puts
    // under transparent parts.
    for (size_t i = 3; i < out.rgba.size(); i += 4) out.rgba[i] = 255;
    // Positive for borders, negative for a cut: 533 x 400 gives dx = 53, and 640 x 480 gives dy =
    // -40, so that screen row 0 shows scaled row 40.
    int dx = (kScreenW - nw) / 2, dy = (kScreenH - nh) / 2;
    for (int y = 0; y < kScreenH; ++y)
        for (int x = 0; x < kScreenW; ++x) {
            int srcx = x - dx, srcy = y - dy;
            if (srcx < 0 || srcy < 0 || srcx >= nw || srcy >= nh) continue;
            std::memcpy(&out.rgba[(size_t(y) * kScreenW + size_t(x)) * 4],
                        &scaled.rgba[(size_t(srcy) * size_t(nw) + size_t(srcx)) * 4], 4);
        }
    // The result now covers the whole screen, so any --at is dropped in the caller's options as
    // well. The centring offset lives on in place only.
    opt.x = opt.y = 0;
    place = {double(nw) / in.width, double(nh) / in.height, dx, dy};
    return out;
}

// Draws src (straight alpha) over the opaque RGB picture dst (w x h, whose top-left is at ox, oy
// in the frame) with its top-left at x, y in the frame; marks the pixels it covers in weights.
void draw_over(std::vector<uint8_t>& dst, int w, int h, int ox, int oy, const Image& src, int x, int y,
               std::vector<uint8_t>* weights, uint8_t weight) {
    for (int sy = 0; sy < src.height; ++sy) {
        const int py = y + sy - oy;
        if (py < 0 || py >= h) continue;
        for (int sx = 0; sx < src.width; ++sx) {
            const int px = x + sx - ox;
            if (px < 0 || px >= w) continue;
            const uint8_t* s = &src.rgba[(size_t(sy) * size_t(src.width) + size_t(sx)) * 4];
            const int a = s[3];
            // A fully transparent pixel changes neither the colour nor the weight, so a layer
            // counts only where it can be seen.
            if (a == 0) continue;
            const size_t at = size_t(py) * size_t(w) + size_t(px);
            uint8_t* d = &dst[at * 3];
            // Adding 127 rounds to the nearest value. At alpha 255 the source comes through
            // exactly; at 128, white over black gives (32640 + 127) / 255 = 128.
            for (int c = 0; c < 3; ++c) d[c] = uint8_t((s[c] * a + d[c] * (255 - a) + 127) / 255);
            // Set in full even where the layer is half transparent, and a later layer replaces the
            // weight of an earlier one.
            if (weights) (*weights)[at] = weight;
        }
    }
}

bool has_transparency(const Image& im) {
    for (size_t i = 3; i < im.rgba.size(); i += 4)
        if (im.rgba[i] != 255) return true;
    return false;
}

// Each component must be a level of 0-15: 15, 0, 10 gives "F0A".
std::string colour_text(const Colour& c) {
    const char* hex = "0123456789ABCDEF";
    return {hex[c[0]], hex[c[1]], hex[c[2]]};
}

}  // namespace

Image arrange(const Image& in, Options& opt) {
    Placement p;
    return arrange_placed(in, opt, p);
}

// Flattens the first picture onto the background, then draws the layers in order, later ones on
// top, and returns an opaque picture with the placement of each part. opt is changed when the
// picture is fitted or cropped, so later steps must be given the same object.
Scene compose(const std::vector<Image>& images, Options& opt) {
    if (images.size() != opt.layers.size() + 1) fail("a picture for each layer is needed");
    Scene scene;
    // Has to come first: it settles opt.x and opt.y and fills scene.first, which the layers'
    // scales and positions below are worked out from.
    const Image first = arrange_placed(images[0], opt, scene.first);
    const int w = first.width, h = first.height;
    scene.transparent = has_transparency(first);
    const Colour under = opt.background.value_or(Colour{0, 0, 0});
    scene.background = under;
    scene.picture.width = w;
    scene.picture.height = h;
    scene.picture.rgba.resize(size_t(w) * size_t(h) * 4);
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    for (size_t i = 0, n = size_t(w) * size_t(h); i < n; ++i) {
        const int a = first.rgba[4 * i + 3];
        for (size_t c = 0; c < 3; ++c)
            rgb[3 * i + c] = uint8_t((first.rgba[4 * i + c] * a + under[c] * 17 * (255 - a) + 127) / 255);
    }
    // The weights: the first picture's, then each layer's where it covers it.
    int top = opt.weight > 0 ? opt.weight : kFirstWeight;
    for (const Layer& l : opt.layers) top = std::max(top, l.weight > 0 ? l.weight : kLayerWeight);
    // The largest weight becomes 255 and the rest keep their ratio: with weights 1 and 8, the 1
    // becomes 32. The lower bound of 1 keeps a small weight from rounding to nothing.
    auto byte_of = [&](int weight) { return uint8_t(std::clamp(int(std::lround(255.0 * weight / top)), 1, 255)); };
    std::vector<uint8_t> weights;
    // Without layers the map stays empty, as every pixel would have the same weight.
    if (!opt.layers.empty()) weights.assign(size_t(w) * size_t(h), byte_of(opt.weight > 0 ? opt.weight : kFirstWeight));
    for (size_t i = 0; i < opt.layers.size(); ++i) {
        const Layer& l = opt.layers[i];
        const Image& src = images[i + 1];
        if (src.width <= 0 || src.height <= 0) fail(l.file + ": the picture is empty");
        // Its scale: its own, on top of the first picture's when it is placed in that one's pixels.
        double kx = 1, ky = 1;
        // A box sets the size outright, so source_at then affects only the position.
        if (l.box_w > 0) kx = ky = std::min(double(l.box_w) / src.width, double(l.box_h) / src.height);
        else {
            if (l.source_at) kx = scene.first.kx, ky = scene.first.ky;
            if (l.scale > 0) kx *= l.scale / 100, ky *= l.scale / 100;
        }
        const int nw = std::max(1, int(std::lround(src.width * kx))), nh = std::max(1, int(std::lround(src.height * ky)));
        // Multiplied in 64 bits, so the product can't wrap around and slip under the limit, and
        // checked before the resize allocates.
        if (uint64_t(nw) * uint64_t(nh) > kMaxInputPixels)
            fail(l.file + ": scaled, the layer would be " + num(nw) + " x " + num(nh) + ": give a smaller --scale");
        // With the first picture's corner at 53 and a factor of 0.5, source column 100 lands at 53
        // + 50 = 103.
        const int x = l.source_at ? scene.first.dx + int(std::lround(l.x * scene.first.kx)) : l.x;
        const int y = l.source_at ? scene.first.dy + int(std::lround(l.y * scene.first.ky)) : l.y;
        const int ox = opt.x, oy = opt.y;
        // Only a layer with no pixel in common with the picture is refused; one that sticks out is
        // clipped by draw_over. Merely touching an edge counts as outside.
        if (x >= ox + w || y >= oy + h || x + nw <= ox || y + nh <= oy)
            fail(l.file + ": the layer, " + num(nw) + " x " + num(nh) + " at " + num(x) + "," + num(y) +
                 " on the screen, lies outside the picture (" + num(w) + " x " + num(h) + " at " + num(ox) + "," +
                 num(oy) + ")");
        const Image scaled = resized(src, nw, nh, opt.nearest);
        draw_over(rgb, w, h, ox, oy, scaled, x, y, weights.empty() ? nullptr : &weights,
                  byte_of(l.weight > 0 ? l.weight : kLayerWeight));
        // One entry per layer, in order: inset_change uses a layer's index to find its placement
        // here.
        scene.layers.push_back({double(nw) / src.width, double(nh) / src.height, x, y});
    }
    for (size_t i = 0, n = size_t(w) * size_t(h); i < n; ++i) {
        std::memcpy(&scene.picture.rgba[4 * i], &rgb[3 * i], 3);
        scene.picture.rgba[4 * i + 3] = 255;
    }
    scene.importance = std::move(weights);
    return scene;
}

// Finds the smallest rectangle that the inset alters by drawing it on a copy of the scene and
// comparing the two. opt.inset must be set, and opt must be the options compose has already
// adjusted, since opt.x and opt.y place the scene on the screen.
void inset_change(const Scene& scene, const Image& inset_image, const Options& opt, Image& changed, int& bx,
                  int& by) {
    const Inset& in = *opt.inset;
    // The number of layers serves as "not found", as no layer has that index. The loop runs to the
    // end because it also gathers the names for the error message.
    size_t which = opt.layers.size();
    std::string names;
    for (size_t i = 0; i < opt.layers.size(); ++i) {
        if (opt.layers[i].name == in.on) which = i;
        if (!opt.layers[i].name.empty()) names += (names.empty() ? "" : ", ") + opt.layers[i].name;
    }
    if (which == opt.layers.size())
        fail("--on " + in.on + ": no layer of that name (" +
             (names.empty() ? std::string("name a layer with --name") : "the layers are " + names) + ")");
    const Placement& p = scene.layers[which];
    if (inset_image.width <= 0 || inset_image.height <= 0) fail(in.file + ": the picture is empty");
    // Uses the layer's real factors, after rounding, so that an inset cut from the layer's own
    // file falls on the same pixels.
    const int nw = std::max(1, int(std::lround(inset_image.width * p.kx)));
    const int nh = std::max(1, int(std::lround(inset_image.height * p.ky)));
    const int x = p.dx + int(std::lround(in.x * p.kx)), y = p.dy + int(std::lround(in.y * p.ky));
    const int w = scene.picture.width, h = scene.picture.height;
    std::vector<uint8_t> before(size_t(w) * size_t(h) * 3), after;
    for (size_t i = 0, n = size_t(w) * size_t(h); i < n; ++i) std::memcpy(&before[3 * i], &scene.picture.rgba[4 * i], 3);
    after = before;
    draw_over(after, w, h, opt.x, opt.y, resized(inset_image, nw, nh, opt.nearest), x, y, nullptr, 0);
    // The box starts inside out, so the first changed pixel sets all four sides, and x1 still at
    // -1 means that nothing changed.
    int x0 = w, y0 = h, x1 = -1, y1 = -1;
    for (int py = 0; py < h; ++py)
        for (int px = 0; px < w; ++px) {
            const size_t at = (size_t(py) * size_t(w) + size_t(px)) * 3;
            // Compares the resulting colours, not the inset's alpha: an opaque inset pixel of the
            // colour already there does not widen the box.
            if (std::memcmp(&before[at], &after[at], 3) == 0) continue;
            x0 = std::min(x0, px), y0 = std::min(y0, py), x1 = std::max(x1, px), y1 = std::max(y1, py);
        }
    if (x1 < 0)
        fail(in.file + ": drawn on " + in.on + " at " + num(in.x) + "," + num(in.y) +
             ", it changes nothing in the scene");
    // The changed part: its pixels as they are with the inset (alpha 255 where they changed, 0
    // where the scene shows through unchanged).
    changed.width = x1 - x0 + 1;
    changed.height = y1 - y0 + 1;
    changed.rgba.assign(size_t(changed.width) * size_t(changed.height) * 4, 0);
    for (int py = y0; py <= y1; ++py)
        for (int px = x0; px <= x1; ++px) {
            const size_t at = (size_t(py) * size_t(w) + size_t(px)) * 3;
            uint8_t* o = &changed.rgba[(size_t(py - y0) * size_t(changed.width) + size_t(px - x0)) * 4];
            std::memcpy(o, &after[at], 3);
            o[3] = std::memcmp(&before[at], &after[at], 3) == 0 ? 0 : 255;
        }
    // From the scene's pixels to screen coordinates: a change at column 10 of a picture placed at
    // 100 is reported at 110.
    bx = opt.x + x0;
    by = opt.y + y0;
}

// An addition to a longer description, hence the leading comma; empty when the first picture had
// no transparent part, as the background then never shows.
std::string flattened_text(const Scene& scene) {
    if (!scene.transparent) return "";
    return ", transparent parts on " +
           (scene.background == Colour{0, 0, 0} ? std::string("black") : colour_text(scene.background));
}

}  // namespace quenpic
