#include "comforts/state_slots.h"

#include <zlib.h>

#include <ctime>

#include "comforts/state_file.h"
#include "comforts/comforts.h"
#include "pc98/font_rom.h"

namespace host {

void Rollback::at_idle(pc98::Machine& m) {
    pc98::Program* p = m.program();
    if (!p || !p->not_savable().empty()) return;
    uint64_t pos = p->position();
    if (!states_.empty() && states_[at_].position == pos) return;  // the same wait
    if (at_ + 1 < states_.size() && states_[at_ + 1].position == pos) {
        ++at_;  // the page after, reached again as before
        return;
    }
    std::string why;
    std::vector<uint8_t> raw = m.capture(why);
    if (raw.empty()) return;
    uLongf len = compressBound(uLong(raw.size()));
    Kept k{pos, uint32_t(raw.size()), std::vector<uint8_t>(len), {}};
    compress2(k.packed.data(), &len, raw.data(), uLong(raw.size()), 1);
    k.packed.resize(len);
    k.packed.shrink_to_fit();
    if (comforts_) k.history = comforts_->save_history();
    k.serial = ++serials_;
    // Something new: the future after the wait the program stood at is gone.
    while (!states_.empty() && states_.size() > at_ + 1) {
        bytes_ -= states_.back().packed.size() + states_.back().history.size();
        states_.pop_back();
    }
    bytes_ += k.packed.size() + k.history.size();
    states_.push_back(std::move(k));
    while (states_.size() > kKeep || (bytes_ > kMaxBytes && states_.size() > 1)) drop_front();
    at_ = states_.size() - 1;
}

void Rollback::drop_front() {
    bytes_ -= states_.front().packed.size() + states_.front().history.size();
    states_.pop_front();
    if (floor_ > 0) --floor_;
}

std::vector<uint8_t> Rollback::state_at(size_t i) const {
    const Kept& k = states_[i];
    std::vector<uint8_t> raw(k.raw_size);
    uLongf len = k.raw_size;
    if (uncompress(raw.data(), &len, k.packed.data(), uLong(k.packed.size())) != Z_OK || len != k.raw_size) return {};
    return raw;
}

void Rollback::restarted_from(size_t i) {
    while (states_.size() > i + 1) {
        bytes_ -= states_.back().packed.size() + states_.back().history.size();
        states_.pop_back();
    }
    at_ = i;
    floor_ = i + 1;
}

bool Rollback::back(pc98::Machine& m) { return at_ > floor_ && go(m, at_ - 1); }
bool Rollback::forward(pc98::Machine& m) { return at_ + 1 < states_.size() && go(m, at_ + 1); }

bool Rollback::go(pc98::Machine& m, size_t to) {
    pc98::Program* p = m.program();
    if (states_.empty() || !p || !p->not_savable().empty() || p->position() != states_[at_].position) return false;
    const Kept& k = states_[to];
    std::vector<uint8_t> raw = state_at(to);
    if (raw.empty()) return false;
    size_t from = at_;
    at_ = to;
    Comforts* c = comforts_;
    try {
        if (c) c->state_loaded(k.history);
        m.restore(raw);
    } catch (const pc98::StateError&) {
        if (c) c->load_refused();
        at_ = from;  // a state of this very run: not expected
        return false;
    }
}

// ---- The slot screen -------------------------------------------------------------------------

namespace {

uint16_t jis_of(char c) {
    if (c >= '0' && c <= '9') return uint16_t(0x2330 + (c - '0'));
    if (c >= 'A' && c <= 'Z') return uint16_t(0x2341 + (c - 'A'));
    if (c >= 'a' && c <= 'z') return uint16_t(0x2361 + (c - 'a'));
    switch (c) {
    case ':': return 0x2127;
    case ';': return 0x2128;
    case '?': return 0x2129;
    case '!': return 0x212A;
    case '_': return 0x2132;
    case '/': return 0x213F;
    case '\\': return 0x2140;
    case '~': return 0x2141;
    case '|': return 0x2143;
    case '`': return 0x2146;
    case '\'': return 0x2147;
    case '"': return 0x2149;
    case '(': return 0x214A;
    case ')': return 0x214B;
    case '[': return 0x214E;
    case ']': return 0x214F;
    case '{': return 0x2150;
    case '}': return 0x2151;
    case '+': return 0x215C;
    case '-': return 0x215D;
    case '=': return 0x2161;
    case '<': return 0x2163;
    case '>': return 0x2164;
    case '$': return 0x2170;
    case '%': return 0x2173;
    case '#': return 0x2174;
    case '&': return 0x2175;
    case '*': return 0x2176;
    case '@': return 0x2177;
    case ',': return 0x2124;
    case '.': return 0x2125;
    case '^': return 0x2130;
    default: return 0;
    }
}

constexpr uint16_t kGeta = 0x222E;  // 〓, for a character the small font does not have

// The cells of text: one per ASCII character, one per UTF-8 sequence (or stray byte).
std::vector<std::string> cells_of(const std::string& text) {
    std::vector<std::string> cells;
    for (size_t i = 0; i < text.size();) {
        size_t n = 1;
        if (uint8_t(text[i]) >= 0xC0)
            while (i + n < text.size() && (uint8_t(text[i + n]) & 0xC0) == 0x80 && n < 4) ++n;
        cells.push_back(text.substr(i, n));
        i += n;
    }
    return cells;
}

void put(pc98::RgbFrame& f, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    if (x < 0 || y < 0 || x >= pc98::kWidth || y >= pc98::kHeight) return;
    uint8_t* p = &f.px[size_t((y * pc98::kWidth + x) * 3)];
    p[0] = r, p[1] = g, p[2] = b;
}

void shade(pc98::RgbFrame& f, int x0, int y0, int w, int h, int keep) {
    for (int y = std::max(0, y0); y < std::min(pc98::kHeight, y0 + h); ++y)
        for (int x = std::max(0, x0); x < std::min(pc98::kWidth, x0 + w); ++x)
            for (int c = 0; c < 3; ++c) {
                uint8_t& v = f.px[size_t((y * pc98::kWidth + x) * 3 + c)];
                v = uint8_t(v * keep / 8);
            }
}

void frame_box(pc98::RgbFrame& f, int x0, int y0, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    for (int x = x0; x < x0 + w; ++x) put(f, x, y0, r, g, b), put(f, x, y0 + h - 1, r, g, b);
    for (int y = y0; y < y0 + h; ++y) put(f, x0, y, r, g, b), put(f, x0 + w - 1, y, r, g, b);
}

}  // namespace

void draw_small_text(pc98::RgbFrame& f, int x, int y, const std::string& text, uint8_t r, uint8_t g, uint8_t b) {
    for (const std::string& cell : cells_of(text)) {
        uint16_t code = cell.size() == 1 ? jis_of(cell[0]) : kGeta;
        if (cell.size() == 1 && uint8_t(cell[0]) >= 0x80) code = kGeta;
        if (code) {
            const uint64_t* glyph = pc98::kFontRom[((code >> 8) - 0x21) * 94 + ((code & 0xFF) - 0x21)];
            for (int gy = 0; gy < 8; ++gy)
                for (int gx = 0; gx < 8; ++gx) {
                    bool on = false;
                    for (int dy = 0; dy < 2; ++dy) {
                        int row = gy * 2 + dy;
                        uint16_t bits = uint16_t(glyph[row / 4] >> (48 - 16 * (row % 4)));
                        on = on || (bits >> (15 - gx * 2)) & 3;
                    }
                    if (on) put(f, x + gx, y + gy, r, g, b);
                }
        }
        x += 8;
    }
}

std::vector<std::string> wrap_small_text(const std::string& text, size_t width) {
    std::vector<std::string> lines;
    std::vector<std::string> cells = cells_of(text);
    size_t at = 0;
    while (at < cells.size()) {
        while (at < cells.size() && cells[at] == " ") ++at;  // no line starts with a space
        if (at == cells.size()) break;
        size_t end = std::min(cells.size(), at + width);
        if (end < cells.size()) {
            // Back to the last space, unless the word is longer than a line.
            size_t space = end;
            while (space > at && cells[space] != " ") --space;
            if (space > at) end = space;
        }
        std::string line;
        for (size_t i = at; i < end; ++i) line += cells[i];
        while (!line.empty() && line.back() == ' ') line.pop_back();
        lines.push_back(line);
        at = end;
    }
    return lines;
}

std::string SlotScreen::slot_path(int slot, std::string& why) const {
    return state_path(game_dir_, "slot" + std::to_string(slot + 1) + ".state", why);
}
std::string SlotScreen::quick_path(std::string& why) const { return state_path(game_dir_, "quick.state", why); }

void SlotScreen::open() {
    open_ = true;
    slots_.assign(kSlots, Slot{});
    GameCheck game(game_dir_);
    for (int i = 0; i < kSlots; ++i) {
        std::string why;
        std::string path = slot_path(i, why);
        std::optional<StateFile> f;
        if (!path.empty()) f = read_state_file(path, game, why);
        Slot& s = slots_[size_t(i)];
        if (!f) {
            if (why != kNoStateFile) s.refused = why;
            continue;
        }
        s.used = true;
        s.label = f->label;
        s.thumbnail = std::move(f->thumbnail);
        std::time_t t = std::time_t(f->saved_at);
        std::tm tm{};
        localtime_r(&t, &tm);
        char d[32];
        std::strftime(d, sizeof d, "%Y-%m-%d %H:%M", &tm);
        s.date = d;
    }
}

void SlotScreen::draw(pc98::RgbFrame& f) const {
    if (!open_) return;
    shade(f, 0, 0, pc98::kWidth, pc98::kHeight, 2);
    constexpr int kCellW = pc98::kWidth / 3, kCellH = 126, kTop = 20;
    draw_small_text(f, 8, 6, message_.empty() ? "1-9 or arrows: slot   S: save   L, Return: load   Esc: close" : message_,
                    255, 255, 160);
    for (int i = 0; i < kSlots; ++i) {
        int x = (i % 3) * kCellW, y = kTop + (i / 3) * kCellH;
        int tx = x + (kCellW - kThumbWidth) / 2, ty = y + 2;
        const Slot* s = size_t(i) < slots_.size() ? &slots_[size_t(i)] : nullptr;
        bool shown = s && s->used && s->thumbnail.size() == size_t(kThumbWidth) * kThumbHeight * 3;
        if (!shown) shade(f, tx, ty, kThumbWidth, kThumbHeight, 0);
        if (s && !s->refused.empty()) {
            // Why the slot cannot be loaded, whole, where its picture would be.
            std::vector<std::string> lines = wrap_small_text(s->refused, size_t(kThumbWidth / 8));
            for (size_t l = 0; l < lines.size() && int(l) * 10 + 10 <= kThumbHeight; ++l)
                draw_small_text(f, tx, ty + 2 + int(l) * 10, lines[l], 255, 160, 140);
        }
        if (shown) {
            for (int yy = 0; yy < kThumbHeight; ++yy)
                for (int xx = 0; xx < kThumbWidth; ++xx) {
                    const uint8_t* p = &s->thumbnail[size_t((yy * kThumbWidth + xx) * 3)];
                    put(f, tx + xx, ty + yy, p[0], p[1], p[2]);
                }
        }
        bool sel = i == selected_;
        frame_box(f, tx - 1, ty - 1, kThumbWidth + 2, kThumbHeight + 2, sel ? 255 : 120, sel ? 220 : 120, sel ? 0 : 120);
        if (sel) frame_box(f, tx - 2, ty - 2, kThumbWidth + 4, kThumbHeight + 4, 255, 220, 0);
        std::string head = std::to_string(i + 1) + "  " +
                           (s && s->used ? s->date : s && !s->refused.empty() ? "(refused)" : "(empty)");
        draw_small_text(f, tx, ty + kThumbHeight + 3, head, 255, 255, 255);
        std::string line = s && s->used ? s->label : "";
        if (std::vector<std::string> cut = wrap_small_text(line, size_t(kThumbWidth / 8)); !cut.empty())
            draw_small_text(f, tx, ty + kThumbHeight + 12, cut[0], 200, 200, 200);
    }
}

}  // namespace host
