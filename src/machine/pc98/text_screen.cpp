/*
 * Models the console's text pages in memory, with writing and clearing done on the shown page.
 * Each page keeps its own cursor position; place_cursor turns it into the hardware cursor address
 * at the end of a write, a clear or a page selection. Window bounds are 1-based, while cells and
 * cursor positions are 0-based.
 */
#include "pc98/text_screen.h"

namespace pc98 {

void TextScreen::bios_display_start(uint16_t address) { shown_page = address >= kPage1Start ? 1 : 0; }

void TextScreen::place_cursor() {
    const Page& p = current();
    // A cell spans two bytes of address: on page 1, row 2, column 5 gives 0x1000 + 2 * 165 =
    // 0x114A.
    bios_cursor_at(uint16_t((shown_page ? kPage1Start : 0) + 2 * (p.cursor_y * kCols + p.cursor_x)));
}

void TextScreen::select_page(int p) {
    bios_display_start(p ? kPage1Start : 0);
    place_cursor();
    if (current().cursor_shown) bios_cursor_on();
    else bios_cursor_off();
}

void TextScreen::set_cursor_shown(bool on) {
    current().cursor_shown = on;
    bios_cursor_blink(0x00);
    if (on) bios_cursor_on();
    else bios_cursor_off();
}

void TextScreen::set_window(int left, int top, int right, int bottom) {
    window_left = left, window_top = top, window_right = right, window_bottom = bottom;
}

void TextScreen::clear_window() {
    Page& p = current();
    for (int y = window_top - 1; y < window_bottom && y < kRows; ++y)
        for (int x = window_left - 1; x < window_right && x < kCols; ++x) p.cells[y * kCols + x] = 0;
    p.cursor_x = window_left - 1;
    p.cursor_y = window_top - 1;
    place_cursor();
}

void TextScreen::set_colour(uint8_t bits) {
    Page& p = current();
    // The colour sits in bits 5 to 7: attribute 0xE1 with bits 0x40 becomes 0x41.
    p.attribute = uint8_t((p.attribute & 0x1F) | (bits & 0xE0));
}

void TextScreen::put(const std::string& s) {
    Page& p = current();
    for (unsigned char c : s) {
        if (c == '\r') { p.cursor_x = window_left - 1; continue; }
        if (c == '\n') { if (p.cursor_y < kRows - 1) ++p.cursor_y; continue; }
        // The wrap waits for the next character, so cursor_x may rest at 80 after a full row. It
        // goes to column 0 whatever the window's left edge, and on the last row it stays on that
        // row and overwrites it.
        if (p.cursor_x >= kCols) { p.cursor_x = 0; if (p.cursor_y < kRows - 1) ++p.cursor_y; }
        p.cells[p.cursor_y * kCols + p.cursor_x] = c;
        ++p.cursor_x;
    }
    place_cursor();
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

bool TextScreen::page_blank(int page) const {
    for (uint16_t c : pages[page].cells)
        if (c) return false;
    return true;
}

}  // namespace pc98
