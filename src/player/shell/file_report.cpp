/*
 * Works out, after a fatal error, which file failed and why, by looking at the disk again instead
 * of relying on details kept from the failure. failed_file_line matches the message text and
 * builds a file name from the code, line_for turns that name into a path through the machine, and
 * examine returns the first fault it finds there. no_game_line answers a separate question:
 * whether the folder holds any game file at all. Both match whole message strings, so rewording a
 * message where fatal_error is called silently loses its line here.
 */
#include "shell/file_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "hw.h"
#include "pc98/mi3.h"
#include "story/story_code.h"

namespace fs = std::filesystem;

namespace {

// The flag file has two kinds because a missing file is a fault when reading, but not when writing
// if the folder accepts new files.
enum class Kind { flags_read, flags_write, story_script, story_table, picture, music };

struct Finding {
    bool fault = false;
    std::string why;
};

// Made absolute so that the line names a real folder even when the path is relative; if that
// fails, the path is used as given.
std::string folder_shown(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(path), ec);
    if (ec) p = fs::path(path);
    fs::path dir = p.parent_path();
    return dir.empty() ? "." : dir.lexically_normal().string();
}

// 0 means that examine makes no size check, as for flags and music.
size_t limit_of(Kind k) {
    switch (k) {
    case Kind::story_script: return story::kMaxScriptBytes;
    case Kind::story_table: return story::kMaxTableBytes;
    case Kind::picture: return 64000;
    default: return 0;
    }
}

// Reads at most limit + 1 bytes: enough to tell a file that is too large.
bool read_some(const std::string& path, size_t limit, std::vector<uint8_t>& out) {
    // O_NONBLOCK keeps the open from hanging if the path has become a pipe since examine looked at
    // it.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    out.resize(limit + 1);
    size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        // A read interrupted by a signal is retried; any other error ends the loop as end of file
        // does, and the caller judges the bytes read so far.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    ::close(fd);
    out.resize(got);
    return true;
}

// What makes a fresh FLAG.DAT at path: "quen /i" there, or, where the folder takes no new file,
// with QUEN_GAME naming it, which keeps the flags in the player's own data folder.
std::string how_to_reset(const std::string& path) {
    if (!machine().config().save_dir.empty()) return "\"quen /i\" with the same QUEN_GAME makes a fresh one";
    std::string folder = folder_shown(path);
    if (::access(folder.c_str(), W_OK) == 0) return "\"quen /i\" in that folder makes a fresh one";
    return "the folder takes no new file, so \"QUEN_GAME='" + folder +
           "' quen /i\" makes a fresh one in your own data folder (~/.local/share/quen/)";
}

// The checks run from basic to specific: existence, file type, permission, size, then content for
// pictures. The first that fails gives the reason, so later ones can assume a regular, readable
// file.
Finding examine(Kind kind, const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
        // Only ENOENT counts as missing; other errors, such as a folder that may not be searched,
        // are shown in the system's words.
        if (errno != ENOENT) return {true, std::string("cannot be reached (") + std::strerror(errno) + ")"};
        if (kind == Kind::flags_write) {
            if (::access(folder_shown(path).c_str(), W_OK) != 0)
                return {true, "the folder takes no new file (" + std::string(std::strerror(errno)) + ")"};
            return {};
        }
        if (kind == Kind::flags_read) return {true, "missing: " + how_to_reset(path)};
        return {true, "missing"};
    }
    if (S_ISDIR(st.st_mode)) return {true, "a folder, not a file"};
    if (!S_ISREG(st.st_mode)) return {true, "not a regular file"};
    if (kind == Kind::flags_write) {
        if (::access(path.c_str(), W_OK) != 0)
            return {true, "cannot be written (" + std::string(std::strerror(errno)) + ")"};
        return {};
    }
    if (::access(path.c_str(), R_OK) != 0) return {true, "cannot be read (" + std::string(std::strerror(errno)) + ")"};
    size_t limit = limit_of(kind);
    // The limit itself is allowed: a picture of 64000 bytes passes, one of 64001 is reported.
    if (limit && uint64_t(st.st_size) > limit)
        return {true, "too large: " + std::to_string(st.st_size) + " bytes, at most " + std::to_string(limit)};
    if (kind == Kind::picture) {
        std::vector<uint8_t> bytes;
        pc98::DecodedPicture pic;
        if (!read_some(path, limit, bytes) || !pc98::decode_mi3(bytes, pic))
            return {true, "not a picture file of this player (an indexed PNG of at most 16 colours inside "
                          "640 x 400; quen-pic makes one)"};
    }
    return {};
}

std::string line_for(const char* name, Kind kind) {
    std::string path = machine().dos_path(name);
    // A flag file kept in the player's data folder is missing there, not in the game folder.
    const std::string& saves = machine().config().save_dir;
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link in the game folder still counts as
    // present and keeps its path.
    if (kind == Kind::flags_read && !saves.empty() && !fs::exists(fs::symlink_status(path, ec)))
        path = (fs::path(saves) / name).string();
    Finding f = examine(kind, path);
    if (!f.fault) return "";
    return "quen: " + fs::path(path).filename().string() + " in " + folder_shown(path) + ": " + f.why;
}

}  // namespace

std::string no_game_line(const std::string& message, const std::string& demo_dir) {
    if (message != "Can not read story files." && message != "CG file draw error." && message != "BGM file can not open.")
        return "";
    // STORY01.ADV serves only to find the game folder; it need not exist.
    fs::path dir = folder_shown(machine().dos_path("STORY01.ADV"));
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return "";  // a folder that cannot be read says nothing of what it holds
    for (; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // Upper case makes the match ignore case, so pic007.mi3 counts as a game file. The cast
        // matters because toupper is undefined for negative char values.
        for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
        auto is = [&](const char* prefix, const char* ext) {
            return name.rfind(prefix, 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ext) == 0;
        };
        if (is("STORY", ".ADV") || is("PIC", ".MI3") || is("BGM", ".PAI")) return "";
    }
    std::string line = "quen: " + dir.string() + " holds no game: run quen in a game folder, or name one with QUEN_GAME=DIR";
    if (!demo_dir.empty()) line += "\nquen: to play the demo game: QUEN_GAME=" + demo_dir + " quen";
    return line;
}

std::string failed_file_line(int16_t code, const std::string& message) {
    char name[32];
    if (message == "Flag file can not read open.") return line_for("FLAG.DAT", Kind::flags_read);
    if (message == "Flag file can not write open.") {
        std::string line = line_for("FLAG.DAT", Kind::flags_write);
        // No fault found means the file or folder looks writable now, so the failure is put down
        // to the write or the close, which raise the same message as the create.
        if (line.empty()) {
            std::string path = machine().dos_path("FLAG.DAT");
            line = "quen: FLAG.DAT in " + folder_shown(path) + ": could not be written in full (is the disk full?)";
        }
        return line;
    }
    if (message == "Can not read story files.") {
        // The code is the story number, padded to two digits: 7 gives STORY07.ADV.
        std::snprintf(name, sizeof name, "STORY%02d.ADV", int(code));
        std::string line = line_for(name, Kind::story_script);
        if (!line.empty()) return line;
        std::snprintf(name, sizeof name, "STORY%02d.IDX", int(code));
        line = line_for(name, Kind::story_table);
        if (!line.empty()) return line;
        // Both files load: the script itself asked for something it does not hold.
        std::snprintf(name, sizeof name, "STORY%02d.ADV", int(code));
        // The path is built again because name held the .IDX file in between. label_target raises
        // this same message for a bad label bank, which is how intact files can lead here.
        std::string path = machine().dos_path(name);
        return "quen: " + fs::path(path).filename().string() + " in " + folder_shown(path) +
               ": the story jumps to a label or shows a choice that its files do not hold "
               "(\"quen-story check\" on its source says where)";
    }
    if (message == "CG file draw error.") {
        std::snprintf(name, sizeof name, "PIC%03d.MI3", int(code));
        return line_for(name, Kind::picture);
    }
    if (message == "BGM file can not open.") {
        std::snprintf(name, sizeof name, "BGM%02d.PAI", int(code));
        return line_for(name, Kind::music);
    }
    return "";
}
