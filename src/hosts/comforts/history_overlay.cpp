#include "comforts/history_overlay.h"

#include <algorithm>

#include "pc98/font_rom.h"
#include "sjis/sjis.h"

namespace host {

namespace {

constexpr int kLeft = 80;  // where the message window's text starts

void put(pc98::RgbFrame& f, int x, int y, pc98::PaletteEntry c) {
    if (x < 0 || y < 0 || x >= pc98::kWidth || y >= pc98::kHeight) return;
    uint8_t* p = &f.px[(size_t(y) * pc98::kWidth + size_t(x)) * 3];
    p[0] = pc98::to_rgb(c.r).v;
    p[1] = pc98::to_rgb(c.g).v;
    p[2] = pc98::to_rgb(c.b).v;
}

const std::string& heading() {
    static const std::string s = utf8_to_sjis("【これまでの文章】　↑↓・ホイール：戻る・進む　ほかの操作：閉じる");
    return s;
}

}  // namespace

void draw_sjis(pc98::RgbFrame& frame, const std::string& sjis, int x, int y, pc98::PaletteEntry ink) {
    for (size_t i = 0; i + 1 < sjis.size(); i += 2, x += 16) {
        int k = sjis::jis_index(uint8_t(sjis[i]), uint8_t(sjis[i + 1]));
        if (k < 0) continue;
        for (int r = 0; r < 16; ++r) {
            uint16_t row = uint16_t(pc98::kFontRom[k][r / 4] >> (16 * (3 - r % 4)));
            // Emboldened as the player draws its glyphs: each dot also sets the dot left of it.
            row = uint16_t(row | row << 1);
            for (int b = 0; b < 16; ++b)
                if (row & (0x8000 >> b)) put(frame, x + b, y + r, ink);
        }
    }
}

std::vector<HistoryOverlay::Row> HistoryOverlay::layout(const std::deque<HistoryEntry>& history) {
    static const std::string arrow = utf8_to_sjis("→");
    std::vector<Row> rows;
    for (const HistoryEntry& e : history) {
        if (e.kind == HistoryEntry::Kind::Page) {
            for (const std::string& l : e.lines) rows.push_back({l, kLeft});
        } else {
            for (size_t i = 0; i < e.lines.size(); ++i) {
                if (int(i) == e.taken) rows.push_back({arrow + e.lines[i], kLeft + 16});
                else rows.push_back({e.lines[i], kLeft + 32});
            }
        }
        rows.push_back({});
    }
    if (!rows.empty()) rows.pop_back();
    return rows;
}

void HistoryOverlay::scroll(int back, const std::deque<HistoryEntry>& history) {
    const int most = std::max(0, int(layout(history).size()) - kTextRows);
    back_ = std::clamp(back_ + back, 0, most);
}

void HistoryOverlay::draw(pc98::RgbFrame& frame, const std::deque<HistoryEntry>& history,
                          const pc98::Palette& palette) const {
    // The message window's dark shading over everything: colour 0 on three dots of four, the
    // screen kept on the fourth, staggered from row to row; the kept dots at half their
    // brightness, so that the window's own text under the history does not read through.
    for (int y = 0; y < pc98::kHeight; ++y)
        for (int x = 0; x < pc98::kWidth; ++x) {
            if (x % 4 != ((y & 1) ? 0 : 2)) {
                put(frame, x, y, palette[0]);
            } else {
                uint8_t* p = &frame.px[(size_t(y) * pc98::kWidth + size_t(x)) * 3];
                p[0] = uint8_t(p[0] / 2), p[1] = uint8_t(p[1] / 2), p[2] = uint8_t(p[2] / 2);
            }
        }
    const pc98::PaletteEntry ink = palette[15];
    draw_sjis(frame, heading(), 0, 0, ink);
    const std::vector<Row> rows = layout(history);
    const int last = int(rows.size()) - back_;  // one past the bottom row shown
    const int first = std::max(0, last - kTextRows);
    // The newest at the bottom; a short history starts at the top.
    int y = 16 + (rows.size() < size_t(kTextRows) ? 0 : (kTextRows - (last - first)) * 16);
    for (int i = first; i < last; ++i, y += 16) draw_sjis(frame, rows[size_t(i)].sjis, rows[size_t(i)].x, y, ink);
}

}  // namespace host
