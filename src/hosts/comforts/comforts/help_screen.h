// The help screen: every key of the player, the keyboard's and mouse's on one list and the
// gamepad's on another, in the player's 16-dot font, with buttons to the preferences and the
// slot screen.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "comforts/screen_draw.h"
#include "comforts/ui_input.h"
#include "pc98/types.h"

namespace host {

class HelpScreen {
public:
    enum class List { keyboard, gamepad };
    // The lines of a list: the key, and what it does.
    static const std::vector<std::pair<std::string, std::string>>& lines(List l);

    bool is_open() const { return open_; }
    void open() { open_ = true; }
    void close() { open_ = false; }
    List list() const { return list_; }

    struct Action {
        enum class Kind { none, close, preferences, slots } kind = Kind::none;
    };
    Action input(const ui::Input& in);
    void draw(pc98::RgbFrame& f) const;

    // The tabs and buttons, in the order the cursor keys go through them.
    enum Control { keyboard_tab, gamepad_tab, preferences_button, slots_button, close_button, kControls };
    static ui::Rect rect(Control c);
    static const char* label(Control c);

private:
    Action press(Control c);
    bool open_ = false;
    List list_ = List::keyboard;
    int focus_ = close_button;
};

}  // namespace host
