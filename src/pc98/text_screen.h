// The PC-98 text screen as the console library sees it: two text pages, the cursor, the text
// window and the attribute. Only the state that the player changes and puts back is kept.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace pc98 {

struct TextScreen {
    static constexpr int kCols = 80, kRows = 25;
    struct Page {
        std::array<uint16_t, kCols * kRows> cells{};  // character codes, 0 for blank
        int cursor_x = 0, cursor_y = 0;
        bool cursor_shown = true;
        uint8_t attribute = 0xE1;  // white, visible
    };
    std::array<Page, 2> pages{};
    int shown_page = 0;        // display start 0 or 1000h
    int window_top = 1, window_bottom = 25, window_left = 1, window_right = 80;
    bool cursor_display = true;  // BIOS 11h/12h

    Page& current() { return pages[shown_page]; }
    void clear_window();
    // Formatted text written at the cursor of the current page (CR and LF move the cursor).
    void put(const std::string& s);
    // What the text page shows, one line per row, trailing blanks dropped.
    std::string dump(int page) const;
};

}  // namespace pc98
