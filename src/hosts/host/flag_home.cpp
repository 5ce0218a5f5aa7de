/*
 * Chooses the folder the player writes to and gives it a starting FLAG.DAT where needed. A game
 * folder that can hold the flags is used as it is; otherwise a per-user data folder is made,
 * checked for writing, and seeded from the game's copy if it has no flags yet. Failures on the way
 * end in bad, which throws.
 */
#include "host/flag_home.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "pc98/machine.h"

namespace fs = std::filesystem;

namespace host {

namespace {

constexpr const char* kFlagFile = "FLAG.DAT";

// FLAG.DAT of dir, whatever its case; empty when there is none.
fs::path flag_file_in(const fs::path& dir) {
    // With ec, a folder that cannot be opened counts as having no file instead of throwing.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        std::string n = e.path().filename().string();
        for (char& c : n) c = char(std::toupper(static_cast<unsigned char>(c)));
        if (n == kFlagFile) return e.path();
    }
    return {};
}

// Whether the player could save its flags in dir: the folder takes a new file, or its FLAG.DAT
// can be written in place.
bool holds_flags(const fs::path& dir) {
    if (::access(dir.c_str(), W_OK) == 0) return true;
    fs::path f = flag_file_in(dir);
    return !f.empty() && ::access(f.c_str(), W_OK) == 0;
}

[[noreturn]] void bad(const std::string& msg) { throw pc98::HostAbort{2, "quen: " + msg}; }

}  // namespace

std::string flag_home_for(const std::string& game_dir) {
    fs::path game = game_dir;
    if (holds_flags(game)) return "";
    std::string base;
    // Only an absolute XDG_DATA_HOME is taken; a relative or empty one falls through to HOME.
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') base = x;
    else if (const char* h = std::getenv("HOME"); h && *h) base = std::string(h) + "/.local/share";
    else bad("QUEN_GAME: '" + game_dir + "' takes no FLAG.DAT, and neither XDG_DATA_HOME nor HOME says where it could go");
    std::error_code ec;
    // Resolving the path first gives a game folder named as "." its real name.
    fs::path canonical = fs::weakly_canonical(game, ec);
    std::string name = (ec ? game : canonical).filename().string();
    if (name.empty() || name == "." || name == "..") name = "game";
    fs::path home = fs::path(base) / "quen" / name;
    fs::create_directories(home, ec);
    // Tests the outcome instead of the creation's error code, so a folder from an earlier run
    // passes too.
    if (!fs::is_directory(home, ec) || ::access(home.c_str(), W_OK) != 0)
        bad("QUEN_GAME: '" + game_dir + "' takes no FLAG.DAT, and '" + home.string() + "' cannot be made for it");
    // The game's own FLAG.DAT is where a new player starts.
    if (flag_file_in(home).empty()) {
        // Reached only when the user's folder has no FLAG.DAT in any case of letters, so existing
        // flags are not overwritten.
        if (fs::path seed = flag_file_in(game); !seed.empty()) {
            std::ifstream in(seed, std::ios::binary);
            std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (in.bad() || bytes.size() > 65536) bad("QUEN_GAME: '" + seed.string() + "' cannot be read");
            // The copy is written under another name, which flag_file_in does not match, so a copy
            // broken off halfway is not taken for the flags and the next run seeds again.
            fs::path tmp = home / "FLAG.DAT.seed";
            {
                std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
                out.write(bytes.data(), std::streamsize(bytes.size()));
                if (!out.flush()) bad("QUEN_GAME: '" + (home / kFlagFile).string() + "' cannot be written");
            }
            // The inner block has closed the stream by now, and the rename stays within one
            // folder.
            fs::rename(tmp, home / kFlagFile, ec);
            if (ec) bad("QUEN_GAME: '" + (home / kFlagFile).string() + "' cannot be written");
        }
    }
    return home.string();
}

}  // namespace host
