// The PC-98 text screen as the console library sees it: two text pages, the cursor, the text
// window and the attribute. Only the state that the player changes and puts back is kept.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace pc98 {

struct TextScreen {
    static constexpr int kCols = 80, kRows = 25;
    static constexpr uint16_t kPage1Start = 0x1000;  // text VRAM address of page 1
    struct Page {
        std::array<uint16_t, kCols * kRows> cells{};  // character codes, 0 for blank
        int cursor_x = 0, cursor_y = 0;
        bool cursor_shown = true;  // the console's cursor setting, kept per page
        uint8_t attribute = 0xE1;  // white, visible
    };
    std::array<Page, 2> pages{};
    int shown_page = 0;        // display start 0 or 1000h; the console writes the same page
    int window_top = 1, window_bottom = 25, window_left = 1, window_right = 80;
    bool cursor_display = true;  // BIOS 11h/12h
    uint8_t cursor_blink = 0;    // BIOS 10h AL
    uint16_t cursor_address = 0; // BIOS 13h: text VRAM address of the cursor

    Page& current() { return pages[shown_page]; }

    // ---- BIOS, interrupt 18h ----
    void bios_display_start(uint16_t address);  // 0Eh
    void bios_cursor_blink(uint8_t al) { cursor_blink = al; }  // 10h
    void bios_cursor_on() { cursor_display = true; }           // 11h
    void bios_cursor_off() { cursor_display = false; }         // 12h
    void bios_cursor_at(uint16_t address) { cursor_address = address; }  // 13h

    // ---- The console library, over the BIOS ----
    // Shows and writes page p: display start, then the cursor at that page's position, shown or
    // not as the page's setting says.
    void select_page(int p);
    // The cursor display on or off, recorded for the current page.
    void set_cursor_shown(bool on);
    // The text window, in 1-based columns and rows.
    void set_window(int left, int top, int right, int bottom);
    // Clears the text window of the current page and homes the cursor in it.
    void clear_window();
    // Sets the colour bits (the top three) of the current page's attribute, keeping the others.
    void set_colour(uint8_t bits);
    // Formatted text written at the cursor of the current page (CR and LF move the cursor).
    void put(const std::string& s);
    // What the text page shows, one line per row, trailing blanks dropped.
    std::string dump(int page) const;
    bool page_blank(int page) const;

private:
    void place_cursor();
};

}  // namespace pc98
