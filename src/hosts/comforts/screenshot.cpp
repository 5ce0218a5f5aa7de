/*
 * Renders the machine's present picture and writes it as a PNG into the user's pictures folder.
 * The file name is put together from the game's folder name and the local time, with a number
 * added if that name is taken. An empty path as the result means failure, with the reason in err.
 */
#include "comforts/screenshot.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "host/png_writer.h"
#include "pc98/machine.h"

namespace host {

namespace fs = std::filesystem;

namespace {
// A variable that is unset and one that is empty look the same to the callers.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// XDG_PICTURES_DIR="$HOME/Pictures" in user-dirs.dirs.
std::string from_user_dirs(const std::string& home) {
    std::string conf = env("XDG_CONFIG_HOME");
    if (conf.empty()) conf = home + "/.config";
    std::ifstream f(conf + "/user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_PICTURES_DIR=\"";
    while (std::getline(f, line)) {
        // The key is tested first, so back() is not reached on an empty line.
        if (line.rfind(key, 0) != 0 || line.back() != '"') continue;
        std::string v = line.substr(key.size(), line.size() - key.size() - 1);
        // With a home of /home/u, "$HOME/Pictures" becomes /home/u/Pictures. A value that is still
        // not absolute is passed over and the search goes on.
        if (v.rfind("$HOME", 0) == 0) v = home + v.substr(5);
        if (!v.empty() && v[0] == '/') return v;
    }
    return "";
}
}  // namespace

// The environment variable wins, then the user's configuration file, then Pictures in the home
// folder, or in the current one if HOME is empty.
std::string pictures_dir() {
    if (std::string d = env("XDG_PICTURES_DIR"); !d.empty()) return d;
    const std::string home = env("HOME");
    if (std::string d = from_user_dirs(home); !d.empty()) return d;
    return (home.empty() ? std::string(".") : home) + "/Pictures";
}

std::string game_name(const std::string& game_dir) {
    std::error_code ec;
    fs::path p = game_dir.empty() ? fs::current_path(ec) : fs::absolute(game_dir, ec);
    std::string base = p.lexically_normal().filename().string();
    // A path ending in a slash has an empty last part: for /games/quest/ the name comes from the
    // parent path, giving "quest".
    if (base.empty()) base = p.lexically_normal().parent_path().filename().string();
    std::string out;
    // "My Game (2)" becomes "MyGame2"; a name wholly in Japanese leaves nothing and becomes
    // "game".
    for (char c : base)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
            out += c;
    return out.empty() ? "game" : out;
}

std::string save_screenshot(const pc98::RgbFrame& frame, const std::string& game, const std::string& dir,
                            std::string& err) {
    std::error_code ec;
    // An error here is not looked at; a folder that cannot be made shows up when the file is
    // written.
    fs::create_directories(dir, ec);
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    const std::string stem = dir + "/quen-" + game + "-" + stamp;
    std::string path = stem + ".png";
    // A second picture within the same second gets "-2" at its end.
    for (int n = 2; fs::exists(path, ec) && n < 1000; ++n) path = stem + "-" + std::to_string(n) + ".png";
    if (!write_png(path, frame, err)) return "";
    return path;
}

std::string screenshot_key(pc98::Machine& m, std::string& err) {
    pc98::RgbFrame frame;
    m.render(frame);
    return save_screenshot(frame, game_name(m.config().game_dir), pictures_dir(), err);
}

}  // namespace host
