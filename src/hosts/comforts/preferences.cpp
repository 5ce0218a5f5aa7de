/*
 * Keeps the player's preferences as a small text file of "key value" lines. load_preferences reads
 * the file and hands it to parse_preferences, which starts from a given set of values and changes
 * those that a valid line names; save_preferences writes what format_preferences makes. The two
 * step lists hold the values a setting moves through, and their ends match the limits the parser
 * accepts.
 */
#include "comforts/preferences.h"

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <sstream>

#include "files/bounded_read.h"
#include "files/replace_file.h"

namespace host {

namespace {
constexpr size_t kMaxFileBytes = 64 * 1024;
constexpr double kOff = -std::numeric_limits<double>::infinity();

// The whole string must be a number from lo to hi: strtod stops at the first character it cannot
// use, so "5s" leaves end short and is refused. The range test is written as !(...) so that NaN,
// for which both comparisons are false, is refused too. On failure out is left alone.
bool number(const std::string& s, double lo, double hi, double& out) {
    if (s.empty() || s.size() > 12) return false;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size() || !(v >= lo && v <= hi)) return false;
    out = v;
    return true;
}

std::string decimal(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}
}  // namespace

const std::vector<double>& auto_delay_steps() {
    static const std::vector<double> s = {0.5, 1, 1.5, 2, 2.5, 3, 4, 5, 6, 8, 10, 15, 20, 30, 45, 60};
    return s;
}

// Off is minus infinity and stands first, so one step down from -30 reaches it.
const std::vector<double>& music_gain_steps() {
    static const std::vector<double> s = {kOff, -30, -24, -18, -15, -12, -9, -6, -3, 0, 3, 6, 9, 12};
    return s;
}

std::string preferences_path() {
    std::string base;
    // A relative XDG_CONFIG_HOME is passed over, as the XDG rules ask, and HOME is tried next.
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') base = x;
    else if (const char* home = std::getenv("HOME"); home && *home) base = std::string(home) + "/.config";
    else base = ".";
    return base + "/quen/preferences";
}

std::string format_preferences(const Preferences& p) {
    std::string s = "# quen's preferences, as its preferences screen sets them\n";
    s += std::string("text ") + (p.instant_text ? "instant" : "as-written") + "\n";
    s += "auto-delay " + decimal(p.auto_delay_s) + "\n";
    s += "music-volume " + (p.music_off() ? std::string("off") : decimal(p.music_gain_db)) + "\n";
    s += std::string("skip ") + (p.skip_all ? "all" : "read") + "\n";
    s += std::string("fullscreen ") + (p.fullscreen ? "on" : "off") + "\n";
    s += std::string("scale ") + (p.whole_scale ? "whole" : "sharp") + "\n";
    return s;
}

Preferences parse_preferences(const std::string& text, Preferences p) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (auto h = line.find('#'); h != std::string::npos) line.erase(h);
        std::istringstream ls(line);
        std::string key, value, extra;
        // A line needs exactly two words; a blank one, or one with a third word, leaves p as it
        // was.
        if (!(ls >> key >> value) || (ls >> extra)) continue;
        double v = 0;
        if (key == "text" && (value == "instant" || value == "as-written")) p.instant_text = value == "instant";
        else if (key == "auto-delay" && number(value, 0.5, 60, v)) p.auto_delay_s = v;
        else if (key == "music-volume" && value == "off") p.music_gain_db = kOff;
        else if (key == "music-volume" && number(value, -30, 12, v)) p.music_gain_db = v;
        else if (key == "skip" && (value == "all" || value == "read")) p.skip_all = value == "all";
        else if (key == "fullscreen" && (value == "on" || value == "off")) p.fullscreen = value == "on";
        else if (key == "scale" && (value == "whole" || value == "sharp")) p.whole_scale = value == "whole";
    }
    return p;
}

Preferences load_preferences(const std::string& path) {
    std::string text, why;
    if (path.empty() || !files::read_bounded(path, kMaxFileBytes, text, why)) return {};
    return parse_preferences(text);
}

bool save_preferences(const std::string& path, const Preferences& p, std::string& why) {
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // An error here stays in ec: whether the save worked is told by replace_file below.
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    return files::replace_file(path, format_preferences(p), why);
}

}  // namespace host
