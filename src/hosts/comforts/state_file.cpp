#include "comforts/state_file.h"
#include "comforts/comforts.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <cerrno>

namespace host {

namespace fs = std::filesystem;

namespace {

constexpr char kMagic[8] = {'Q', 'U', 'E', 'N', 'S', 'T', 'A', 'T'};
// A state uncompressed is about a megabyte; anything claiming far more is damaged.
constexpr uint32_t kMaxRaw = 64u << 20;
constexpr size_t kThumbBytes = size_t(kThumbWidth) * kThumbHeight * 3;

uint64_t fnv1a(uint64_t h, std::span<const uint8_t> b) {
    for (uint8_t c : b) h = (h ^ c) * 1099511628211ull;
    return h;
}

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Names of the files the player reads from the game folder (not FLAG.DAT, which it writes).
bool game_file(const std::string& name) {
    std::string n = upper(name);
    auto digits = [&](size_t from, size_t count) {
        if (n.size() < from + count) return false;
        for (size_t i = from; i < from + count; ++i)
            if (!std::isdigit(static_cast<unsigned char>(n[i]))) return false;
        return true;
    };
    if (n.size() == 12 && n.rfind("STORY", 0) == 0 && digits(5, 2) && (n.ends_with(".ADV") || n.ends_with(".IDX")))
        return true;
    if (n.size() == 10 && n.rfind("PIC", 0) == 0 && digits(3, 3) && n.ends_with(".MI3")) return true;
    return n.size() == 9 && n.rfind("BGM", 0) == 0 && digits(3, 2) && n.ends_with(".PAI");
}

std::optional<std::vector<uint8_t>> read_all(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::nullopt;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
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

}  // namespace

uint64_t game_fingerprint(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir.empty() ? "." : dir, ec)) {
        std::string n = e.path().filename().string();
        if (game_file(n) && e.is_regular_file(ec)) names.push_back(n);
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return upper(a) < upper(b); });
    uint64_t h = 1469598103934665603ull;
    for (const std::string& n : names) {
        std::string u = upper(n);
        h = fnv1a(h, {reinterpret_cast<const uint8_t*>(u.data()), u.size() + 1});
        auto bytes = read_all((fs::path(dir.empty() ? "." : dir) / n).string());
        if (bytes) h = fnv1a(h, *bytes);
        uint64_t size = bytes ? bytes->size() : ~uint64_t(0);
        h = fnv1a(h, {reinterpret_cast<const uint8_t*>(&size), sizeof size});
    }
    return h;
}

std::string states_folder(const std::string& game_dir) {
    std::string base;
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') base = x;
    else if (const char* home = std::getenv("HOME"); home && *home) base = std::string(home) + "/.local/share";
    else base = ".";
    std::error_code ec;
    fs::path game = fs::weakly_canonical(fs::absolute(game_dir.empty() ? "." : game_dir, ec), ec);
    std::string name = game.filename().string();
    if (name.empty()) name = "game";
    return (fs::path(base) / "quen" / name).string();
}

std::string state_path(const std::string& game_dir, const std::string& name) {
    if (name.starts_with("/") || name.starts_with("./") || name.starts_with("../")) return name;
    return (fs::path(states_folder(game_dir)) / name).string();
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

std::optional<StateFile> decode_state_file(std::span<const uint8_t> b, uint64_t game, std::string& why) {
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
    if (get(12, 8) != game) {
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

    std::error_code ec;
    fs::path p(path);
    if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
    std::string temp = path + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        why = "cannot be written: " + std::string(std::strerror(errno));
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    bool ok = done == bytes.size() && ::fsync(fd) == 0;
    int err = errno;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temp.c_str(), path.c_str()) == 0) return true;
    if (ok) err = errno;
    ::unlink(temp.c_str());
    why = "cannot be written: " + std::string(std::strerror(err));
    return false;
}

std::optional<StateFile> read_state_file(const std::string& path, uint64_t game, std::string& why) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        why = "is a folder";
        return std::nullopt;
    }
    auto bytes = read_all(path);
    if (!bytes) {
        why = "cannot be read";
        return std::nullopt;
    }
    return decode_state_file(*bytes, game, why);
}

void load_state_file(pc98::Machine& m, const std::string& path, std::string& why, Comforts* c) {
    std::optional<StateFile> f = read_state_file(path, game_fingerprint(m.config().game_dir), why);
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
    if (!save_state_file(m, state_path(m.config().game_dir, name), why, c))
        throw pc98::HostAbort{2, "quen: save " + name + ": " + why};
}

void script_load_state(pc98::Machine& m, const std::string& name, Comforts* c) {
    std::string why;
    load_state_file(m, state_path(m.config().game_dir, name), why, c);
    throw pc98::HostAbort{2, "quen: load " + name + ": refused: " + why};
}

}  // namespace host
