// The player's input to the player's own screens, whichever host it came from: the window's keys,
// mouse and gamepads, or the input script's screen verbs.
#pragma once

namespace host::ui {

enum class Key {
    up, down, left, right,
    accept,     // Return, Space, the south button
    cancel,     // Esc, the right button, the east button: back out, or close
    page_prev, page_next,  // Page Up / Page Down, the shoulder buttons: the slot screen's pages, the help's tabs
    tab,        // the slot screen's save and load, the help's two lists
    save, load,  // S and L in the slot screen
    yes, no,    // Y and N at a question
    digit,      // 1 to 9: a slot of the page
};

struct Input {
    enum class Kind { key, move, click, wheel } kind = Kind::key;
    Key key = Key::accept;
    int n = 0;         // digit: 1 to 9; wheel: steps, up (away from the player) positive
    int x = 0, y = 0;  // move, click: where, on the 640 x 400 screen

    static Input press(Key k, int n = 0) { return {Kind::key, k, n, 0, 0}; }
    static Input moved(int x, int y) { return {Kind::move, Key::accept, 0, x, y}; }
    static Input clicked(int x, int y) { return {Kind::click, Key::accept, 0, x, y}; }
    static Input wheel(int steps) { return {Kind::wheel, Key::accept, steps, 0, 0}; }
};

}  // namespace host::ui
