#include "comforts/notice.h"

#include <algorithm>
#include <vector>

#include "comforts/history_overlay.h"
#include "comforts/screen_draw.h"
#include "sjis/sjis.h"

namespace host {

namespace {
constexpr int64_t kFadeStepNs = 100'000'000;  // ten steps
constexpr int kTop = 4, kHeight = 24, kLine = 18;
}  // namespace

std::string font_text(const std::string& utf8) {
    std::string wide;
    for (unsigned char c : utf8) {
        if (c == ' ') {
            wide += "\xE3\x80\x80";
        } else if (c > 0x20 && c < 0x7F) {
            const char32_t w = 0xFF00 + (c - 0x20);  // U+FF01 FULLWIDTH EXCLAMATION MARK on
            wide += char(0xE0 | (w >> 12));
            wide += char(0x80 | ((w >> 6) & 0x3F));
            wide += char(0x80 | (w & 0x3F));
        } else {
            wide += char(c);
        }
    }
    return sjis::from_utf8(wide);
}

void Notice::show(const std::string& utf8, pc98::Nanos now) {
    text_ = utf8;
    since_ = now;
}

std::optional<pc98::Nanos> Notice::next_change(pc98::Nanos now) const {
    if (!visible(now)) return std::nullopt;
    const int64_t fade = since_.ns + kShownNs;
    if (now.ns < fade) return pc98::Nanos{fade};
    return pc98::Nanos{std::min(now.ns + kFadeStepNs, fade + kFadeNs)};
}

void Notice::draw(pc98::RgbFrame& f, pc98::Nanos now) const {
    if (!visible(now)) return;
    const int64_t into_fade = std::max<int64_t>(0, now.ns - since_.ns - kShownNs);
    // How much of the notice shows, in tenths, stepping down as it fades.
    const int shown = 10 - int(into_fade / kFadeStepNs);
    if (shown <= 0) return;
    // As many lines as the text needs (a refusal's reason is told whole), each at most the
    // screen's width less a margin.
    const std::vector<std::string> lines = ui::wrap(text_, pc98::kWidth / 16 - 2);
    int widest = 0;
    for (const std::string& l : lines) widest = std::max(widest, ui::cells(l));
    const int w = widest * 16 + 16, x0 = (pc98::kWidth - w) / 2;
    const int h = kHeight + (int(lines.size()) - 1) * kLine;
    // A dark band behind the text, then the text in white, both mixed with the screen by `shown`.
    for (int y = kTop; y < kTop + h; ++y)
        for (int x = x0; x < x0 + w; ++x) {
            uint8_t* p = &f.px[(size_t(y) * pc98::kWidth + size_t(x)) * 3];
            for (int c = 0; c < 3; ++c) p[c] = uint8_t(p[c] * (10 - shown * 3 / 4) / 10);
        }
    pc98::RgbFrame text = f;
    for (size_t i = 0; i < lines.size(); ++i)
        draw_sjis(text, font_text(lines[i]), x0 + 8, kTop + 4 + int(i) * kLine, pc98::PaletteEntry{{15}, {15}, {15}});
    for (int y = kTop; y < kTop + h; ++y)
        for (int x = x0; x < x0 + w; ++x) {
            const size_t i = (size_t(y) * pc98::kWidth + size_t(x)) * 3;
            for (int c = 0; c < 3; ++c) f.px[i + c] = uint8_t((f.px[i + c] * (10 - shown) + text.px[i + c] * shown) / 10);
        }
}

}  // namespace host
