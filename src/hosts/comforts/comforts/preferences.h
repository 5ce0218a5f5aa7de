// The player's preferences: what the preferences screen sets and keeps from one run to the next,
// in $XDG_CONFIG_HOME/quen/preferences (~/.config/quen/preferences without it). A setting of the
// environment given at start wins over what the file says.
//
// The file, one setting a line ("#" starts a comment; a line it does not know is passed over):
//   text as-written|instant
//   auto-delay SECONDS        0.5 to 60
//   music-volume DB|off       -30 to +12 decibels
//   skip read|all
//   fullscreen on|off
//   scale sharp|whole
#pragma once

#include <cmath>
#include <string>
#include <vector>

namespace host {

struct Preferences {
    bool instant_text = false;     // every page comes out at once, as if the button were held
    double auto_delay_s = 3;       // how long auto leaves a complete page
    double music_gain_db = 0;      // -infinity: off
    bool skip_all = false;         // skip goes through unread pages too
    bool fullscreen = false;
    bool whole_scale = false;      // whole multiples of 640 x 400 only
    bool operator==(const Preferences&) const = default;

    bool music_off() const { return std::isinf(music_gain_db) && music_gain_db < 0; }
};

// The choices the screen steps through.
const std::vector<double>& auto_delay_steps();
const std::vector<double>& music_gain_steps();  // the first is -infinity: off

// The file's place: $XDG_CONFIG_HOME/quen/preferences, else ~/.config/quen/preferences.
std::string preferences_path();

// The file's text, and back. Values out of range and lines it does not know are passed over.
std::string format_preferences(const Preferences& p);
Preferences parse_preferences(const std::string& text, Preferences base = {});
// Reads the file (the defaults when there is none, or for what it does not say).
Preferences load_preferences(const std::string& path);
// Writes the file whole (a temporary file renamed over it). false with why when it cannot.
bool save_preferences(const std::string& path, const Preferences& p, std::string& why);

}  // namespace host
