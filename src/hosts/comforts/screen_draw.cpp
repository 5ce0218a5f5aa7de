/*
 * Paints text, boxes, buttons, scaled pictures and the mouse arrow straight into an RGB frame,
 * three bytes per dot, and keeps no state between calls. Text is converted for the font first, and
 * its width is reckoned in cells of two converted bytes. The larger shapes are built from the
 * smaller: a button is a fill, a frame and centred text. Dots outside the frame are dropped,
 * either one by one or by cutting the rectangle down beforehand. Line breaking works on the UTF-8
 * text, and the caller draws the lines it returns.
 */
#include "comforts/screen_draw.h"

#include <algorithm>

#include "comforts/history_overlay.h"
#include "comforts/notice.h"
#include "sjis/sjis.h"

namespace host::ui {

namespace {

// The bounds check lets callers pass shapes that hang over an edge: only the dots inside are
// written.
void put(pc98::RgbFrame& f, int x, int y, Rgb c) {
    if (x < 0 || y < 0 || x >= pc98::kWidth || y >= pc98::kHeight) return;
    uint8_t* p = &f.px[(size_t(y) * pc98::kWidth + size_t(x)) * 3];
    p[0] = c.r, p[1] = c.g, p[2] = c.b;
}

// Width and height are never below zero, so a loop over a rectangle wholly outside the frame
// paints nothing.
Rect clip(Rect r) {
    const int x0 = std::max(0, r.x), y0 = std::max(0, r.y);
    const int x1 = std::min(pc98::kWidth, r.x + r.w), y1 = std::min(pc98::kHeight, r.y + r.h);
    return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

pc98::PaletteEntry level_of(Rgb c) {
    // Rounds 0..255 to the nearest of 16 levels, which lie 17 apart: 8 gives 16 / 17 = 0, 9 gives
    // 1, 100 gives 6 and 255 gives 15.
    auto l = [](uint8_t v) { return pc98::Level{uint8_t((v + 8) / 17)}; };
    return pc98::PaletteEntry{l(c.r), l(c.g), l(c.b)};
}

// The UTF-8 characters of a text, one string each.
std::vector<std::string> characters(const std::string& utf8) {
    std::vector<std::string> out;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        // The lead byte tells the length: 0xE3 >> 4 is 14, so three bytes. A byte that cannot lead
        // a character counts as one, so the loop always moves on.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        // A character cut off at the end of the text yields just the bytes that are there.
        n = std::min(n, utf8.size() - i);
        out.push_back(utf8.substr(i, n));
        i += n;
    }
    return out;
}

// Characters a line does not start with (closing brackets and punctuation), kept on the line
// before as Japanese line breaking does.
bool no_line_start(const std::string& ch) {
    static const char* const closing[] = {"、", "。", "，", "．", "）", "」", "』", "】", "・", "：", "？", "！",
                                          "ー", "…", ")", ",", ".", ":", "?", "!"};
    return std::find(std::begin(closing), std::end(closing), ch) != std::end(closing);
}

}  // namespace

std::string sjis_of(const std::string& utf8) { return font_text(utf8); }

int cells(const std::string& utf8) { return int(sjis_of(utf8).size() / 2); }

void text(pc98::RgbFrame& f, const std::string& utf8, int x, int y, Rgb ink) {
    draw_sjis(f, sjis_of(utf8), x, y, level_of(ink));
}

// Text wider than the rectangle gives a negative offset and spills out on both sides; nothing is
// cut to the rectangle.
void text_centred(pc98::RgbFrame& f, const std::string& utf8, Rect r, Rgb ink) {
    const int w = cells(utf8) * kGlyph;
    text(f, utf8, r.x + (r.w - w) / 2, r.y + (r.h - kGlyph) / 2, ink);
}

// Breaks by characters, not words, and counts each character as one cell. An empty text gives one
// empty line, so a caller can count on at least one.
std::vector<std::string> wrap(const std::string& utf8, int width_cells) {
    std::vector<std::string> lines;
    // With a width of 1, a carried character would fill the new line and the next would take it
    // past the width, where the test for equality no longer stops it.
    if (width_cells < 2) width_cells = 2;
    std::vector<std::string> chars = characters(utf8);
    std::string line;
    int used = 0;
    for (size_t i = 0; i < chars.size(); ++i) {
        // A line full: it breaks here, unless what comes next may not start a line, which then
        // pulls the character before it along.
        if (used == width_cells) {
            // For width 4, "あいうえ。" is full after え; 。 may not start a line, so え goes along and
            // the lines are "あいう" and "え。".
            std::string carry;
            if (no_line_start(chars[i]) && !line.empty()) {
                std::vector<std::string> in_line = characters(line);
                carry = in_line.back();
                line.resize(line.size() - carry.size());
            }
            lines.push_back(line);
            line = carry;
            used = carry.empty() ? 0 : 1;
        }
        // A blank at the start of a wrapped line is dropped.
        if (used == 0 && !lines.empty() && (chars[i] == " " || chars[i] == "　")) continue;
        line += chars[i];
        ++used;
    }
    if (!line.empty() || lines.empty()) lines.push_back(line);
    return lines;
}

// What is kept is counted in eighths: 8 leaves the picture as it is, 1 turns a value of 200 into
// 25.
void shade(pc98::RgbFrame& f, Rect r, int keep) {
    // Needed here, because the rows below are written directly and not through put.
    r = clip(r);
    for (int y = r.y; y < r.y + r.h; ++y) {
        uint8_t* p = &f.px[(size_t(y) * pc98::kWidth + size_t(r.x)) * 3];
        for (int i = 0; i < r.w * 3; ++i) p[i] = uint8_t(p[i] * keep / 8);
    }
}

void fill(pc98::RgbFrame& f, Rect r, Rgb c) {
    r = clip(r);
    for (int y = r.y; y < r.y + r.h; ++y)
        for (int x = r.x; x < r.x + r.w; ++x) put(f, x, y, c);
}

// One dot thick, inside the rectangle. It is not clipped first, since that would draw a side along
// the frame's edge where the real one lies outside.
void frame(pc98::RgbFrame& f, Rect r, Rgb c) {
    for (int x = r.x; x < r.x + r.w; ++x) put(f, x, r.y, c), put(f, x, r.y + r.h - 1, c);
    for (int y = r.y; y < r.y + r.h; ++y) put(f, r.x, y, c), put(f, r.x + r.w - 1, y, c);
}

// A chosen button looks the same whether enabled or not, as that case returns first.
void button(pc98::RgbFrame& f, Rect r, const std::string& utf8, bool chosen, bool enabled) {
    if (chosen) {
        fill(f, r, kWhite);
        text_centred(f, utf8, r, kBlack);
        return;
    }
    fill(f, r, kPanel);
    frame(f, r, enabled ? kGrey : Rgb{70, 70, 70});
    text_centred(f, utf8, r, enabled ? kWhite : Rgb{100, 100, 100});
}

// Scales by averaging, for each target dot, the block of source dots it covers. Data whose size
// does not match w and h is not drawn at all, which keeps the reads inside the buffer.
void picture(pc98::RgbFrame& f, Rect r, const std::vector<uint8_t>& rgb, int w, int h) {
    if (w <= 0 || h <= 0 || rgb.size() != size_t(w) * size_t(h) * 3 || r.w <= 0 || r.h <= 0) return;
    for (int y = 0; y < r.h; ++y) {
        const int sy0 = y * h / r.h, sy1 = std::max(sy0 + 1, (y + 1) * h / r.h);
        for (int x = 0; x < r.w; ++x) {
            // From 160 columns to 120, dot 1 takes column 1 and dot 2 takes columns 2 and 3. When
            // enlarging, the maximum keeps at least one column in the block, so n is never zero in
            // the division.
            const int sx0 = x * w / r.w, sx1 = std::max(sx0 + 1, (x + 1) * w / r.w);
            int sum[3] = {0, 0, 0}, n = 0;
            for (int sy = sy0; sy < sy1; ++sy)
                for (int sx = sx0; sx < sx1; ++sx, ++n)
                    for (int c = 0; c < 3; ++c) sum[c] += rgb[(size_t(sy) * size_t(w) + size_t(sx)) * 3 + size_t(c)];
            put(f, r.x + x, r.y + y, Rgb{uint8_t(sum[0] / n), uint8_t(sum[1] / n), uint8_t(sum[2] / n)});
        }
    }
}

// The tip, the shape's top left dot, lies at x, y. Blanks in the shape leave the picture below
// visible.
void pointer(pc98::RgbFrame& f, int x, int y) {
    // An arrow 11 dots wide and 16 high: black outline, white inside.
    static const char* const shape[] = {
        "X          ", "XX         ", "X.X        ", "X..X       ", "X...X      ", "X....X     ",
        "X.....X    ", "X......X   ", "X.......X  ", "X........X ", "X.....XXXXX", "X..X..X    ",
        "X.X X..X   ", "XX  X..X   ", "X    X..X  ", "     XXX   "};
    for (int r = 0; r < 16; ++r)
        for (int c = 0; shape[r][c]; ++c) {
            if (shape[r][c] == 'X') put(f, x + c, y + r, kBlack);
            else if (shape[r][c] == '.') put(f, x + c, y + r, kWhite);
        }
}

}  // namespace host::ui
