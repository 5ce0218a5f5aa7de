#include "comforts/comforts.h"

#include <cerrno>
#include <cstring>
#include <strings.h>

#include <algorithm>

#include "comforts/speech.h"
#include "files/bounded_read.h"
#include "game/game_info.h"
#include "sjis/sjis.h"
#include "pc98/host.h"
#include "pc98/machine.h"

namespace host {

namespace {

// A line without the full-width spaces that pad it to the window's width.
std::string trim_padding(std::string sjis) {
    while (sjis.size() >= 2 && uint8_t(sjis[sjis.size() - 2]) == 0x81 && uint8_t(sjis.back()) == 0x40)
        sjis.resize(sjis.size() - 2);
    return sjis;
}

}  // namespace

std::string sjis_to_utf8(std::string_view sjis) { return sjis::to_utf8(sjis); }
std::string utf8_to_sjis(std::string_view utf8) { return sjis::from_utf8(utf8); }

Comforts::Comforts(ComfortSettings s) : settings_(std::move(s)) {
    if (settings_.text_out == "-") {
        out_ = stdout;
    } else if (!settings_.text_out.empty()) {
        out_ = std::fopen(settings_.text_out.c_str(), "w");
        if (!out_)
            throw pc98::HostAbort{2, "quen: QUEN_TEXT_OUT: '" + settings_.text_out + "' cannot be written: " +
                                         std::strerror(errno)};
        own_out_ = true;
    }
    if (settings_.speak) set_speech(true);
}

Comforts::~Comforts() {
    if (own_out_) std::fclose(out_);
}

void Comforts::out_line(const std::string& utf8) {
    if (!out_) return;
    std::fputs(utf8.c_str(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);  // a screen reader or a tool follows as the player reads
}

void Comforts::say(const std::string& utf8) {
    if (speech_) speech_->say(utf8);
}

bool Comforts::set_speech(bool on) {
    if (!on) {
        speech_.reset();
        return true;
    }
    if (!speech_) speech_ = Speech::open();
    return speech_ != nullptr;
}

void Comforts::set_auto(bool on) {
    settings_.auto_on = on;
    waiting_since_.reset();
}

void Comforts::push(HistoryEntry e) {
    history_.push_back(std::move(e));
    while (history_.size() > kHistoryEntries) history_.pop_front();
}

void Comforts::flush_page() {
    if (page_.empty()) return;
    HistoryEntry e;
    for (const Glyph& g : page_) {
        if (g.line < 0 || g.line > 64) continue;
        if (e.lines.size() <= size_t(g.line)) e.lines.resize(size_t(g.line) + 1);
        e.lines[size_t(g.line)].append({char(g.lead), char(g.trail)});
    }
    page_.clear();
    std::string joined;
    for (auto& l : e.lines) {
        l = trim_padding(std::move(l));
        joined += l;
    }
    const std::string utf8 = sjis_to_utf8(joined);
    out_line("page: " + utf8);
    say(utf8);
    push(std::move(e));
}

void Comforts::text(uint8_t lead, uint8_t trail, int line, int column) {
    page_.push_back({lead, trail, line, column});
}

void Comforts::page_waiting() {
    flush_page();
    state_ = State::Page;
    waiting_since_.reset();
}

void Comforts::page_turned() {
    state_ = State::Running;
    waiting_since_.reset();
}

void Comforts::page_cleared() { flush_page(); }

void Comforts::question(std::span<const std::string> answers) {
    flush_page();
    HistoryEntry e;
    e.kind = HistoryEntry::Kind::Question;
    std::string spoken;
    for (size_t i = 0; i < answers.size(); ++i) {
        e.lines.push_back(answers[i]);
        const std::string utf8 = sjis_to_utf8(answers[i]);
        out_line("choice " + std::to_string(i + 1) + ": " + utf8);
        spoken += std::to_string(i + 1) + ". " + utf8 + "\n";
    }
    say(spoken);
    push(std::move(e));
    state_ = State::Question;
}

void Comforts::answered(int index) {
    state_ = State::Running;
    for (auto it = history_.rbegin(); it != history_.rend(); ++it) {
        if (it->kind != HistoryEntry::Kind::Question) continue;
        if (index >= 0 && size_t(index) < it->lines.size()) {
            it->taken = index;
            out_line("answer " + std::to_string(index + 1) + ": " + sjis_to_utf8(it->lines[size_t(index)]));
        }
        break;
    }
}

void Comforts::aside(bool open) {
    asides_ = open ? asides_ + 1 : std::max(0, asides_ - 1);
    waiting_since_.reset();
}

std::optional<pc98::Nanos> Comforts::auto_due() const {
    if (!settings_.auto_on || !page_wait() || history_open_ || !waiting_since_) return std::nullopt;
    return *waiting_since_ + settings_.auto_delay;
}

void merge_records(std::vector<uint8_t>& flags, std::span<const uint8_t> on_disk, std::span<const FlagRecord> records) {
    for (const FlagRecord& r : records)
        for (int f = r.first; f <= r.last; ++f) {
            if (size_t(f) >= flags.size() || size_t(f) >= on_disk.size()) break;
            uint8_t& v = flags[size_t(f)];
            const uint8_t old = on_disk[size_t(f)];
            v = r.max ? std::max(v, old) : uint8_t(v | old);
        }
}

const std::vector<FlagRecord>& Comforts::records(const std::string& game_dir) {
    if (!records_) {
        records_.emplace();
        std::string why;
        if (auto info = gameinfo::read(game_dir, why))
            for (const gameinfo::Record& r : info->records)
                records_->push_back({r.first, r.last, r.kind == gameinfo::Record::Kind::max});
    }
    return *records_;
}

void Comforts::file_committing(pc98::Machine& m, const std::string& path, std::vector<uint8_t>& bytes) {
    if (!loaded_) return;
    const size_t slash = path.find_last_of('/');
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (name.size() != 8 || strncasecmp(name.c_str(), "FLAG.DAT", 8) != 0) return;
    const auto& recs = records(m.config().game_dir);
    if (recs.empty()) return;
    std::string old, why;
    if (!files::read_bounded(path, 65536, old, why)) return;  // no file yet: nothing earned to keep
    merge_records(bytes, {reinterpret_cast<const uint8_t*>(old.data()), old.size()}, recs);
}

Comforts* comforts_of(pc98::Machine& m) { return dynamic_cast<Comforts*>(m.host().story_tap()); }

Comforts::Turn Comforts::idle(pc98::Machine& m, pc98::Nanos now) {
    if (feeding_) {
        // The release of the key that turned the page, at the idle point after its press.
        m.post_key(uint8_t(pc98::key::kReturn | 0x80));
        feeding_ = false;
        return Turn::Fed;
    }
    if (history_open_) return Turn::Hold;
    if (!page_wait()) return Turn::None;
    if (!waiting_since_) waiting_since_ = now;
    const bool due = settings_.auto_on && now.ns - waiting_since_->ns >= settings_.auto_delay.ns;
    if (!skip_ && !due) return settings_.auto_on ? Turn::Hold : Turn::None;
    // The page goes on by an ordinary RETURN, as a key of the input script would turn it.
    m.post_key(pc98::key::kReturn);
    feeding_ = true;
    waiting_since_.reset();
    return Turn::Fed;
}

}  // namespace host
