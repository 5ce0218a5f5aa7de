/*
 * Works out where a player's files for one game belong: a base folder from the environment, then a
 * subfolder that tells this game from others. data_home picks the base, identity names the
 * subfolder after the game's declared name or else its place on disk, and player_folder joins the
 * two. An empty path means that no base was found, with the reason in why.
 */
#include "game/game_home.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "files/bounded_read.h"
#include "game/game_info.h"

namespace fs = std::filesystem;

namespace gameinfo {

namespace {

constexpr size_t kMaxFolderPart = 64;  // bytes of the folder's name kept in an identity

// Different spellings of one folder, such as "game" and "./game", must come out alike, because
// identity hashes the result.
fs::path absolute_place(const std::string& dir) {
    std::error_code ec;
    fs::path a = fs::absolute(dir.empty() ? "." : dir, ec);
    if (ec) return fs::path(dir);
    fs::path c = fs::weakly_canonical(a, ec);
    return ec ? a.lexically_normal() : c;
}

std::string folder_name(const fs::path& place) {
    std::string name = place.filename().string();
    if (name.empty() || name == "." || name == "..") name = "game";
    return name;
}

// A folder's name cut to kMaxFolderPart bytes, at the start of a UTF-8 character.
std::string cut(std::string s) {
    if (s.size() <= kMaxFolderPart) return s;
    // s[n] is the first byte left out; while it continues a character, the cut moves back to drop
    // that character whole. One in bytes 62 to 64 gives n = 62.
    size_t n = kMaxFolderPart;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

}  // namespace

std::string identity(const std::string& dir) {
    std::string why;
    // A file that is missing or refused counts like one without a name: the path decides then.
    if (auto info = read(dir, why); info && !info->name.empty()) return info->name;
    fs::path place = absolute_place(dir);
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : place.string()) h = (h ^ c) * 1099511628211ull;
    char hex[17];
    // Highest digit first with leading zeros kept, so the suffix has 16 digits whatever the hash.
    for (int i = 0; i < 16; ++i) hex[i] = "0123456789abcdef"[(h >> (60 - 4 * i)) & 15];
    hex[16] = '\0';
    return cut(folder_name(place)) + "-" + hex;
}

std::string data_home(std::string& why, std::string& note) {
    why.clear();
    note.clear();
    const char* x = std::getenv("XDG_DATA_HOME");
    if (x && *x == '/') return std::string(x) + "/quen";
    if (x && *x)
        note = "XDG_DATA_HOME is a relative path ('" + files::printable(x, 100) + "'), which does not count";
    const char* h = std::getenv("HOME");
    if (h && *h == '/') return std::string(h) + "/.local/share/quen";
    // A relative home would be the current folder's: no place for a player's files.
    std::string home = h && *h ? "HOME is a relative path ('" + files::printable(h, 100) + "')" : "HOME is not set";
    why = note.empty() ? (h && *h ? "XDG_DATA_HOME is not set, and " + home : "neither XDG_DATA_HOME nor HOME is set")
                       : note + ", and " + home;
    return "";
}

std::string player_folder(const std::string& dir, std::string& why, std::string& note) {
    std::string home = data_home(why, note);
    return home.empty() ? "" : home + "/" + identity(dir);
}

// Leaves out the declared name, the cut and the hash, so folders with the same last name share
// this path.
std::string earlier_player_folder(const std::string& dir) {
    std::string why, note;
    std::string home = data_home(why, note);
    return home.empty() ? "" : home + "/" + folder_name(absolute_place(dir));
}

}  // namespace gameinfo
