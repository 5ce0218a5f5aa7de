// The text history drawn over the screen by the window host: the pages and questions of this run
// in the player's own 16-dot font from the font ROM, in its white text on the dark shading of its
// message window, the newest at the bottom.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "comforts/comforts.h"
#include "pc98/types.h"

namespace host {

class HistoryOverlay {
public:
    static constexpr int kRows = pc98::kHeight / 16;  // rows of 16 dots
    static constexpr int kTextRows = kRows - 1;       // below the heading

    // One row of the history as drawn: Shift-JIS text, and the dot where it starts.
    struct Row {
        std::string sjis;
        int x = 0;
    };
    // The rows of the whole history, oldest first: each page's lines, each question's answers
    // (the one taken marked with an arrow), a blank row after each.
    static std::vector<Row> layout(const std::deque<HistoryEntry>& history);

    // Back is toward older rows; the view stops at the oldest and at the newest.
    void open() { back_ = 0; }
    void scroll(int back, const std::deque<HistoryEntry>& history);
    int back() const { return back_; }

    // Draws the history over frame: the screen shaded as the dark window shades it (the kept
    // dots dimmed), the rows in palette colour 15, the heading at the top.
    void draw(pc98::RgbFrame& frame, const std::deque<HistoryEntry>& history,
              const pc98::Palette& palette) const;

private:
    int back_ = 0;
};

// Draws one Shift-JIS string in the player's emboldened 16-dot glyphs at (x, y).
void draw_sjis(pc98::RgbFrame& frame, const std::string& sjis, int x, int y, pc98::PaletteEntry ink);

}  // namespace host
