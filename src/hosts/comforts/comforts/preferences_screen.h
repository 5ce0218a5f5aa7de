// The preferences screen: text as written or at once, auto's delay, the music's volume, skip of
// read or all pages, fullscreen and the scale, each a row whose value the cursor keys, a click
// or the gamepad step through; what is changed takes effect at once and is kept.
#pragma once

#include "comforts/preferences.h"
#include "comforts/screen_draw.h"
#include "comforts/ui_input.h"
#include "pc98/types.h"

namespace host {

class PreferencesScreen {
public:
    enum Row { text_row, auto_row, music_row, skip_row, fullscreen_row, scale_row, close_row, kRows };

    bool is_open() const { return open_; }
    void open(const Preferences& now) {
        open_ = true;
        prefs_ = now;
    }
    void close() { open_ = false; }
    const Preferences& preferences() const { return prefs_; }
    // The row the cursor is on.
    int row() const { return row_; }
    // Whether the machine has music to set the volume of (its row says so otherwise).
    void set_music_present(bool present) { music_present_ = present; }

    struct Action {
        enum class Kind { none, changed, close } kind = Kind::none;
    };
    Action input(const ui::Input& in);
    void draw(pc98::RgbFrame& f) const;

    // A row's name and its value as shown.
    static const char* label(Row r);
    std::string value(Row r) const;
    // Where the row's value lies, and its arrows (a click on the left one steps back, on the
    // value or the right one forward).
    static ui::Rect row_rect(Row r);
    static ui::Rect left_arrow(Row r);
    static ui::Rect right_arrow(Row r);

private:
    Action step(Row r, int by);
    bool open_ = false;
    Preferences prefs_;
    int row_ = text_row;
    bool music_present_ = true;
};

}  // namespace host
