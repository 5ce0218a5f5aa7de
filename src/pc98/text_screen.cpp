/*
 * Keeps the text pages as plain cells, with clear_window and put acting on the shown page and dump
 * reading either one. Moving the cursor changes only the page's own position.
 */
#include "pc98/text_screen.h"

namespace pc98 {

void TextScreen::clear_window() {
    Page& p = current();
    for (int y = window_top - 1; y < window_bottom && y < kRows; ++y)
        for (int x = window_left - 1; x < window_right && x < kCols; ++x) p.cells[y * kCols + x] = 0;
    p.cursor_x = window_left - 1;
    p.cursor_y = window_top - 1;
}

void TextScreen::put(const std::string& s) {
    Page& p = current();
    for (unsigned char c : s) {
        if (c == '\r') { p.cursor_x = window_left - 1; continue; }
        if (c == '\n') { if (p.cursor_y < kRows - 1) ++p.cursor_y; continue; }
        // cursor_x may be 80 here after a full row; the wrap happens only when another character
        // arrives, so a carriage return in between prevents it.
        if (p.cursor_x >= kCols) { p.cursor_x = 0; if (p.cursor_y < kRows - 1) ++p.cursor_y; }
        p.cells[p.cursor_y * kCols + p.cursor_x] = c;
        ++p.cursor_x;
    }
}

std::string TextScreen::dump(int page) const {
    std::string out;
    for (int y = 0; y < kRows; ++y) {
        std::string line;
        for (int x = 0; x < kCols; ++x) {
            uint16_t c = pages[page].cells[y * kCols + x];
            line += c ? char(c) : ' ';
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    }
    return out;
}

}  // namespace pc98
