#include "comforts/state_file.h"
#include "comforts/comforts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "files/bounded_read.h"
#include "files/temporary.h"
#include "game/game_home.h"
#include "pc98/graphics_driver.h"
#include "pc98/music_driver.h"
#include "story/story_code.h"

namespace host {

namespace fs = std::filesystem;

namespace {

constexpr char kMagic[8] = {'Q', 'U', 'E', 'N', 'S', 'T', 'A', 'T'};
// A state uncompressed is about a megabyte; anything claiming far more is damaged.
constexpr uint32_t kMaxRaw = 16u << 20;
constexpr size_t kThumbBytes = size_t(kThumbWidth) * kThumbHeight * 3;
constexpr uint64_t kFnvStart = 1469598103934665603ull;

uint64_t fnv1a(uint64_t h, std::span<const uint8_t> b) {
    for (uint8_t c : b) h = (h ^ c) * 1099511628211ull;
    return h;
}
uint64_t fnv1a(uint64_t h, const std::string& s) {
    return fnv1a(h, {reinterpret_cast<const uint8_t*>(s.data()), s.size() + 1});  // with its NUL
}
uint64_t fnv1a(uint64_t h, uint64_t v) { return fnv1a(h, {reinterpret_cast<const uint8_t*>(&v), sizeof v}); }

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The files the player loads from the game folder, by the names it asks for, and how many bytes
// of each it can use: a longer story or picture is one it refuses and a longer piece of music it
// cuts, so past those bytes only the size matters.
struct GameFileKind {
    const char* prefix;
    const char* suffix;
    int digits, first, last;
    size_t usable;
};
constexpr GameFileKind kGameFiles[] = {
    {"STORY", ".ADV", 2, 0, 255, story::kMaxScriptBytes},
    {"STORY", ".IDX", 2, 0, 255, story::kMaxTableBytes},
    {"PIC", ".MI3", 3, 0, 255, pc98::GraphicsDriver::kPictureMax},
    {"BGM", ".PAI", 2, 1, 255, pc98::MusicDriver::kBufferBytes},  // music 0 stops the music
};

// The kind of file the player asks for by the name n (upper case), as printf's "%02d" or "%03d"
// writes the number; nullptr when it never asks for it.
const GameFileKind* kind_of(const std::string& n) {
    for (const GameFileKind& k : kGameFiles) {
        size_t p = std::strlen(k.prefix), q = std::strlen(k.suffix);
        if (n.size() < p + q + size_t(k.digits) || n.size() > p + q + 3 || n.compare(0, p, k.prefix) != 0 ||
            n.compare(n.size() - q, q, k.suffix) != 0)
            continue;
        std::string digits = n.substr(p, n.size() - p - q);
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        int v = std::stoi(digits);
        char want[8];
        std::snprintf(want, sizeof want, "%0*d", k.digits, v);
        if (v >= k.first && v <= k.last && digits == want) return &k;
    }
    return nullptr;
}

// The files of dir the player would open, by upper-case name: the first of each name in the
// folder's order, as the emulated DOS finds them.
std::map<std::string, fs::path> game_files(const std::string& dir) {
    std::map<std::string, fs::path> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir.empty() ? "." : dir, ec)) {
        std::string u = upper(e.path().filename().string());
        if (kind_of(u)) found.emplace(u, e.path());
    }
    return found;
}

// The fingerprint earlier versions gave a game: pictures and music (the stories' names were not
// recognised), each read whole. nullopt when a file is too large to be worth reading for it.
std::optional<uint64_t> earlier_fingerprint(const std::string& dir) {
    auto earlier_name = [](const std::string& n) {
        auto digits = [&](size_t from, size_t count) {
            return std::all_of(n.begin() + long(from), n.begin() + long(from + count),
                               [](char c) { return c >= '0' && c <= '9'; });
        };
        return (n.size() == 10 && n.starts_with("PIC") && digits(3, 3) && n.ends_with(".MI3")) ||
               (n.size() == 9 && n.starts_with("BGM") && digits(3, 2) && n.ends_with(".PAI"));
    };
    std::vector<std::pair<std::string, fs::path>> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir.empty() ? "." : dir, ec)) {
        std::string n = e.path().filename().string();
        if (earlier_name(upper(n)) && e.is_regular_file(ec)) names.emplace_back(upper(n), e.path());
    }
    std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    uint64_t h = kFnvStart;
    for (const auto& [u, path] : names) {
        h = fnv1a(h, u);
        std::vector<uint8_t> bytes;
        std::string why;
        bool read = files::read_bounded(path.string(), 1u << 20, bytes, why);
        if (!read && why.starts_with("larger than")) return std::nullopt;
        if (read) h = fnv1a(h, bytes);
        h = fnv1a(h, read ? uint64_t(bytes.size()) : ~uint64_t(0));
    }
    return h;
}

void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void put64(std::vector<uint8_t>& b, uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

uint32_t crc_of(std::span<const uint8_t> b) {
    uLong c = crc32(0L, Z_NULL, 0);
    // zlib takes at most 4 GiB at a time; a state is far smaller.
    return uint32_t(crc32(c, b.data(), uInt(b.size())));
}

std::string in_quotes(const std::string& path) { return "'" + files::printable(path, 200) + "'"; }

// Copies into folder the states of this game that earlier versions kept in the folder named
// after the game folder alone (shared by every game in a folder of that name: only this game's
// are taken), while folder holds none of its own.
void adopt_earlier_states(const std::string& game_dir, const std::string& folder) {
    static std::mutex once_mutex;
    static std::set<std::string> done;
    {
        std::lock_guard<std::mutex> lock(once_mutex);
        if (!done.insert(folder).second) return;
    }
    std::string earlier = gameinfo::earlier_player_folder(game_dir);
    std::error_code ec;
    if (earlier.empty() || earlier == folder || fs::equivalent(earlier, folder, ec) || !fs::is_directory(earlier, ec))
        return;
    auto states_in = [](const std::string& dir) {
        std::vector<fs::path> found;
        std::error_code e;
        for (const auto& f : fs::directory_iterator(dir, e))
            if (f.path().extension() == ".state" && f.is_regular_file(e)) found.push_back(f.path());
        return found;
    };
    if (!states_in(folder).empty()) return;
    std::vector<fs::path> candidates = states_in(earlier);
    if (candidates.empty()) return;
    GameCheck game(game_dir);
    int copied = 0;
    for (const fs::path& p : candidates) {
        std::vector<uint8_t> bytes;
        std::string why;
        if (!files::read_bounded(p.string(), kMaxStateFileBytes, bytes, why)) continue;
        if (!decode_state_file(bytes, game, why)) continue;
        fs::create_directories(folder, ec);
        std::string to = folder + "/" + p.filename().string();
        std::string temp;
        int fd = files::create_temporary(to, 0600, temp);
        if (fd < 0) continue;
        bool ok = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) && ::fsync(fd) == 0 &&
                  ::rename(temp.c_str(), to.c_str()) == 0;
        ::close(fd);
        if (!ok) ::unlink(temp.c_str());
        copied += ok;
    }
    if (copied)
        std::fprintf(stderr, "quen: %d saved state%s of this game copied from %s to %s, where its states are kept now\n",
                     copied, copied == 1 ? "" : "s", in_quotes(earlier).c_str(), in_quotes(folder).c_str());
}

// Whether the file name n beside a state file of name base is one that earlier versions' mkstemp
// made for a save of it: base, a dot and six letters and digits, not all small letters (so that
// a copy such as "slot1.state.backup" is never taken for one).
bool earlier_temporary_name(const std::string& n, const std::string& base) {
    if (n.size() != base.size() + 7 || !n.starts_with(base + ".")) return false;
    std::string tail = n.substr(base.size() + 1);
    return std::all_of(tail.begin(), tail.end(), [](char c) { return std::isalnum(uint8_t(c)); }) &&
           !std::all_of(tail.begin(), tail.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// Takes away what saves of path that were killed half-way left: this version's temporary files
// (files::remove_stale_temporaries), and earlier versions' (which nobody locked) once they have
// not changed for a while, when they hold nothing or the start of a state.
void remove_stale_state_temporaries(const std::string& path) {
    files::remove_stale_temporaries(path);
    fs::path p(path);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(p.has_parent_path() ? p.parent_path() : fs::path("."), ec)) {
        if (!earlier_temporary_name(e.path().filename().string(), p.filename().string())) continue;
        struct stat st{};
        if (::lstat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            std::time(nullptr) - st.st_mtime <= files::kStaleAfterSeconds)
            continue;
        std::vector<uint8_t> head;
        uint64_t size = 0;
        std::string why;
        if (files::read_head(e.path().string(), sizeof kMagic, head, size, why) &&
            (size == 0 || (head.size() == sizeof kMagic && std::memcmp(head.data(), kMagic, sizeof kMagic) == 0)))
            ::unlink(e.path().c_str());
    }
}

}  // namespace

uint64_t game_fingerprint(const std::string& dir) {
    uint64_t h = kFnvStart;
    for (const auto& [name, path] : game_files(dir)) {
        h = fnv1a(h, name);
        std::vector<uint8_t> head;
        uint64_t size = 0;
        std::string why;
        // Only the bytes the player can use: a huge file costs no more than a small one.
        if (files::read_head(path.string(), kind_of(name)->usable, head, size, why)) {
            h = fnv1a(h, head);
            h = fnv1a(h, size);
        } else {
            h = fnv1a(h, "unreadable: " + why);  // a FIFO, a device, a folder: the player cannot load it
        }
    }
    return h;
}

GameCheck::GameCheck(std::string game_dir) : dir_(std::move(game_dir)), now_(game_fingerprint(dir_)) {}

bool GameCheck::accepts(uint64_t stored) const {
    if (stored == now_) return true;
    if (!earlier_known_) {
        earlier_ = earlier_fingerprint(dir_);
        earlier_known_ = true;
    }
    return earlier_ && *earlier_ == stored;
}

std::string states_folder(const std::string& game_dir, std::string& why) {
    std::string note;
    std::string folder = gameinfo::player_folder(game_dir, why, note);
    if (folder.empty()) {
        why = "no folder for saved states: " + why;
        return "";
    }
    static bool noted = false;
    if (!note.empty() && !noted) {
        std::fprintf(stderr, "quen: %s: saved states are kept in %s\n", note.c_str(), in_quotes(folder).c_str());
        noted = true;
    }
    adopt_earlier_states(game_dir, folder);
    return folder;
}

std::string state_path(const std::string& game_dir, const std::string& name, std::string& why) {
    if (name.starts_with("/") || name.starts_with("./") || name.starts_with("../")) return name;
    std::string folder = states_folder(game_dir, why);
    return folder.empty() ? "" : folder + "/" + name;
}

std::vector<uint8_t> encode_state_file(const StateFile& f, uint64_t game) {
    std::vector<uint8_t> raw;
    raw.reserve(kThumbBytes + 4 + f.history.size() + f.state.size());
    std::vector<uint8_t> thumb = f.thumbnail;
    thumb.resize(kThumbBytes);
    raw.insert(raw.end(), thumb.begin(), thumb.end());
    put32(raw, uint32_t(f.history.size()));
    raw.insert(raw.end(), f.history.begin(), f.history.end());
    raw.insert(raw.end(), f.state.begin(), f.state.end());
    uLongf packed_len = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(packed_len);
    // Level 1: a tenth of the time of the default for a file a few per cent larger.
    compress2(packed.data(), &packed_len, raw.data(), uLong(raw.size()), 1);
    packed.resize(packed_len);

    std::vector<uint8_t> out(kMagic, kMagic + 8);
    put32(out, kStateFormat);
    put64(out, game);
    put64(out, uint64_t(f.saved_at));
    put32(out, uint32_t(f.label.size()));
    out.insert(out.end(), f.label.begin(), f.label.end());
    put32(out, uint32_t(packed.size()));
    put32(out, uint32_t(raw.size()));
    out.insert(out.end(), packed.begin(), packed.end());
    put32(out, crc_of(out));
    return out;
}

namespace {
template <class Accepts>
std::optional<StateFile> decode(std::span<const uint8_t> b, const Accepts& accepts, std::string& why) {
    auto get = [&](size_t at, int n) {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) v |= uint64_t(b[at + size_t(i)]) << (8 * i);
        return v;
    };
    if (b.size() < 12 || std::memcmp(b.data(), kMagic, 8) != 0) {
        why = "not a quen state file";
        return std::nullopt;
    }
    uint32_t format = uint32_t(get(8, 4));
    if (format < kOldestStateFormat || format > kStateFormat) {
        why = "made by another version of quen (state format " + std::to_string(format) + "; this one reads formats " +
              std::to_string(kOldestStateFormat) + " to " + std::to_string(kStateFormat) + ")";
        return std::nullopt;
    }
    // The fixed fields (32 bytes), the two lengths and the checksum at the least.
    if (b.size() < 44 || crc_of(b.first(b.size() - 4)) != uint32_t(get(b.size() - 4, 4))) {
        why = "damaged (its checksum does not match its contents)";
        return std::nullopt;
    }
    if (!accepts(get(12, 8))) {
        why = "made for another game (the game's files are not the ones it was saved with)";
        return std::nullopt;
    }
    StateFile f;
    f.saved_at = int64_t(get(20, 8));
    size_t at = 28;
    uint64_t label = get(at, 4);
    at += 4;
    auto damaged = [&]() -> std::optional<StateFile> {
        why = "damaged (its parts do not fit together)";
        return std::nullopt;
    };
    if (label > b.size() - 4 - at - 8) return damaged();
    f.label.assign(reinterpret_cast<const char*>(b.data() + at), size_t(label));
    at += size_t(label);
    uint64_t packed = get(at, 4), raw = get(at + 4, 4);
    at += 8;
    if (packed != b.size() - 4 - at || raw < kThumbBytes || raw > kMaxRaw) return damaged();
    std::vector<uint8_t> out(raw);
    uLongf out_len = uLongf(raw);
    if (uncompress(out.data(), &out_len, b.data() + at, uLong(packed)) != Z_OK || out_len != raw) return damaged();
    f.thumbnail.assign(out.begin(), out.begin() + long(kThumbBytes));
    size_t state_at = kThumbBytes;
    if (format >= 2) {
        if (raw - state_at < 4) return damaged();
        uint64_t h = 0;
        for (int i = 0; i < 4; ++i) h |= uint64_t(out[state_at + size_t(i)]) << (8 * i);
        state_at += 4;
        if (h > raw - state_at) return damaged();
        f.history.assign(out.begin() + long(state_at), out.begin() + long(state_at + h));
        state_at += size_t(h);
    }
    f.state.assign(out.begin() + long(state_at), out.end());
    return f;
}
}  // namespace

std::optional<StateFile> decode_state_file(std::span<const uint8_t> b, uint64_t game, std::string& why) {
    return decode(b, [game](uint64_t stored) { return stored == game; }, why);
}
std::optional<StateFile> decode_state_file(std::span<const uint8_t> b, const GameCheck& game, std::string& why) {
    return decode(b, [&game](uint64_t stored) { return game.accepts(stored); }, why);
}

std::vector<uint8_t> thumbnail_of(pc98::Machine& m) {
    auto frame = std::make_unique<pc98::RgbFrame>();
    m.render(*frame);
    std::vector<uint8_t> t(kThumbBytes);
    for (int y = 0; y < kThumbHeight; ++y)
        for (int x = 0; x < kThumbWidth; ++x)
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (int dy = 0; dy < 4; ++dy)
                    for (int dx = 0; dx < 4; ++dx)
                        sum += frame->px[size_t(((y * 4 + dy) * pc98::kWidth + x * 4 + dx) * 3 + c)];
                t[size_t((y * kThumbWidth + x) * 3 + c)] = uint8_t((sum + 8) / 16);
            }
    return t;
}

bool save_state_file(pc98::Machine& m, const std::string& path, std::string& why, Comforts* c) {
    StateFile f;
    f.state = m.capture(why);
    if (f.state.empty()) return false;
    f.label = m.program() ? m.program()->label() : "";
    if (c && m.program())
        if (std::string l = c->label_of(m.program()->position()); !l.empty()) f.label = l;
    if (c) f.history = c->save_history();
    f.saved_at = int64_t(std::time(nullptr));
    f.thumbnail = thumbnail_of(m);
    std::vector<uint8_t> bytes = encode_state_file(f, game_fingerprint(m.config().game_dir));

    auto fail = [&](int err) {
        why = in_quotes(path) + " cannot be written: " + std::strerror(err);
        return false;
    };
    std::error_code ec;
    fs::path p(path);
    if (p.has_parent_path() && !fs::create_directories(p.parent_path(), ec) && ec)
        return fail(ec.value());
    remove_stale_state_temporaries(path);
    std::string temp;
    int fd = files::create_temporary(path, 0600, temp);
    if (fd < 0) return fail(errno);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    int err = done == bytes.size() ? 0 : errno ? errno : ENOSPC;
    if (!err && ::fsync(fd) != 0) err = errno;
    // Renamed while still open and locked, so that nobody takes it for a leftover.
    if (!err && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
    ::close(fd);
    if (!err) return true;
    ::unlink(temp.c_str());
    return fail(err);
}

std::optional<StateFile> read_state_file(const std::string& path, const GameCheck& game, std::string& why) {
    std::vector<uint8_t> bytes;
    if (!files::read_bounded(path, kMaxStateFileBytes, bytes, why)) {
        why = "cannot be read: " + why;
        return std::nullopt;
    }
    return decode_state_file(bytes, game, why);
}

void load_state_file(pc98::Machine& m, const std::string& path, std::string& why, Comforts* c) {
    std::optional<StateFile> f = read_state_file(path, GameCheck(m.config().game_dir), why);
    if (!f) return;
    try {
        if (c) c->state_loaded(f->history);
        m.restore(f->state);
    } catch (const pc98::StateError& e) {
        if (c) c->load_refused();
        why = std::string("damaged (") + e.what() + ")";
    }
}

void script_save_state(pc98::Machine& m, const std::string& name, Comforts* c) {
    std::string why;
    std::string path = state_path(m.config().game_dir, name, why);
    if (path.empty() || !save_state_file(m, path, why, c))
        throw pc98::HostAbort{2, "quen: save " + files::printable(name, 200) + ": " + why};
}

void script_load_state(pc98::Machine& m, const std::string& name, Comforts* c) {
    std::string why;
    std::string path = state_path(m.config().game_dir, name, why);
    if (!path.empty()) load_state_file(m, path, why, c);
    throw pc98::HostAbort{2, "quen: load " + files::printable(name, 200) + ": refused: " + why};
}

}  // namespace host
