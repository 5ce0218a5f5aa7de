#include "host/flag_home.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "files/bounded_read.h"
#include "files/temporary.h"
#include "game/game_home.h"
#include "pc98/machine.h"

namespace fs = std::filesystem;

namespace host {

namespace {

constexpr const char* kFlagFile = "FLAG.DAT";
constexpr size_t kFlagBytes = 256;  // all of FLAG.DAT that the player reads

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
    const std::string named = "QUEN_GAME: '" + files::printable(game_dir, 200) + "' takes no FLAG.DAT";
    std::string why, note;
    std::string home = gameinfo::player_folder(game_dir, why, note);
    if (home.empty()) bad(named + ", and there is no folder to keep it in: " + why);
    if (!note.empty()) std::fprintf(stderr, "quen: %s: the flags are kept in '%s'\n", note.c_str(), files::printable(home, 200).c_str());
    std::error_code ec;
    fs::create_directories(home, ec);
    if (!fs::is_directory(home, ec) || ::access(home.c_str(), W_OK) != 0)
        bad(named + ", and '" + files::printable(home, 200) + "' cannot be made for it");
    if (!flag_file_in(home).empty()) return home;
    // Earlier versions kept the flags of every game folder of one name in one place: say where, as
    // they may be this game's.
    std::string earlier = gameinfo::earlier_player_folder(game_dir);
    if (fs::path old = earlier.empty() ? fs::path() : flag_file_in(earlier); !old.empty() && earlier != home)
        std::fprintf(stderr, "quen: '%s' holds the flags that earlier versions of quen kept for every game folder "
                     "named '%s'; this game's are kept in '%s' now (copy the file there if they are this game's)\n",
                     files::printable(old.string(), 200).c_str(), files::printable(fs::path(earlier).filename().string()).c_str(),
                     files::printable(home, 200).c_str());
    // The game's own FLAG.DAT is where a new player starts: the 256 bytes of it that the player reads.
    if (fs::path seed = flag_file_in(game); !seed.empty()) {
        std::vector<uint8_t> bytes;
        uint64_t size = 0;
        if (!files::read_head(seed.string(), kFlagBytes, bytes, size, why))
            bad("QUEN_GAME: '" + files::printable(seed.string(), 200) + "' cannot be read: " + why);
        fs::path target = fs::path(home) / kFlagFile;
        std::string temp;
        int fd = files::create_temporary(target.string(), 0644, temp);
        bool ok = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) && ::fsync(fd) == 0 &&
                  ::rename(temp.c_str(), target.c_str()) == 0;
        if (fd >= 0) ::close(fd);
        if (!ok) {
            if (fd >= 0) ::unlink(temp.c_str());
            bad("QUEN_GAME: '" + files::printable(target.string(), 200) + "' cannot be written: " + std::strerror(errno));
        }
    }
    return home;
}

}  // namespace host
