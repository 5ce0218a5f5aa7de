#include "comforts/comforts.h"

#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>

#include "comforts/speech.h"
#include "comforts/state_file.h"
#include "files/bounded_read.h"
#include "game/game_info.h"
#include "sjis/sjis.h"
#include "pc98/host.h"
#include "pc98/machine.h"
#include "pc98/mouse_driver.h"

namespace host {

namespace {

// How long text-out waits for a reader that takes nothing before it gives up.
constexpr int kReaderWaitMs = 2000;

// A line without the full-width spaces that pad it to the window's width.
std::string trim_padding(std::string sjis) {
    while (sjis.size() >= 2 && uint8_t(sjis[sjis.size() - 2]) == 0x81 && uint8_t(sjis.back()) == 0x40)
        sjis.resize(sjis.size() - 2);
    return sjis;
}

// An entry of a menu without the full-width spaces that centre it.
std::string trim_both(std::string sjis) {
    sjis = trim_padding(std::move(sjis));
    size_t from = 0;
    while (from + 1 < sjis.size() && uint8_t(sjis[from]) == 0x81 && uint8_t(sjis[from + 1]) == 0x40) from += 2;
    return sjis.substr(from);
}

}  // namespace

std::string sjis_to_utf8(std::string_view sjis) { return sjis::to_utf8(sjis); }
std::string utf8_to_sjis(std::string_view utf8) { return sjis::from_utf8(utf8); }

Comforts::Comforts(ComfortSettings s) : settings_(std::move(s)) {
    if (settings_.text_out == "-") {
        out_ = STDOUT_FILENO;
    } else if (!settings_.text_out.empty()) {
        // Without waiting: opening a FIFO for writing would otherwise wait for a reader.
        out_ = ::open(settings_.text_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
        own_out_ = out_ >= 0;
        if (out_ < 0 && errno == ENXIO) {
            text_out_off("has no reader (a FIFO that nobody reads)");
        } else if (out_ < 0) {
            throw pc98::HostAbort{2, "quen: QUEN_TEXT_OUT: '" + files::printable(settings_.text_out, 200) +
                                         "' cannot be written: " + std::strerror(errno)};
        }
    }
    if (settings_.speak) set_speech(true);
}

Comforts::~Comforts() {
    if (own_out_ && out_ >= 0) ::close(out_);
}

void Comforts::text_out_off(const std::string& why) {
    std::string name = settings_.text_out == "-" ? "the standard output" : "'" + files::printable(settings_.text_out, 200) + "'";
    std::fprintf(stderr, "quen: QUEN_TEXT_OUT: %s %s: text-out is off, the game goes on\n", name.c_str(), why.c_str());
    if (own_out_ && out_ >= 0) ::close(out_);
    out_ = -1;
}

void Comforts::out_line(const std::string& utf8) {
    if (out_ < 0) return;
    // Flushed at once: a screen reader or a tool follows as the player reads.
    if (out_ == STDOUT_FILENO) std::fflush(stdout);
    std::string line = utf8 + "\n";
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::write(out_, line.data() + done, line.size() - done);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        int err = n < 0 ? errno : ENOSPC;
        if (err == EINTR) continue;
        if (err == EAGAIN || err == EWOULDBLOCK) {
            // A FIFO whose reader is behind: wait a little for room, never for ever.
            pollfd p{out_, POLLOUT, 0};
            if (::poll(&p, 1, kReaderWaitMs) > 0) continue;
            return text_out_off("is not read (its reader took nothing for " + std::to_string(kReaderWaitMs / 1000) +
                                " seconds)");
        }
        if (err == EPIPE) return text_out_off("lost its reader");
        return text_out_off(std::string("cannot be written: ") + std::strerror(err));
    }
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
    for (auto& l : e.lines) l = trim_padding(std::move(l));
    announce(e);
    push(std::move(e));
}

void Comforts::announce(const HistoryEntry& e) {
    if (e.kind == HistoryEntry::Kind::Page) {
        std::string joined;
        for (const auto& l : e.lines) joined += l;
        const std::string utf8 = sjis_to_utf8(joined);
        out_line("page: " + utf8);
        say(utf8);
        return;
    }
    std::string spoken;
    for (size_t i = 0; i < e.lines.size(); ++i) {
        const std::string utf8 = sjis_to_utf8(e.lines[i]);
        out_line("choice " + std::to_string(i + 1) + ": " + utf8);
        spoken += std::to_string(i + 1) + ". " + utf8 + "\n";
    }
    say(spoken);
}

void Comforts::text(uint8_t lead, uint8_t trail, int line, int column) {
    if (state_ == State::Menu) state_ = State::Running;
    page_.push_back({lead, trail, line, column});
}

void Comforts::page_waiting() {
    // A loaded state resumes at its page: the history has it already, it is told again.
    if (restored_ && page_.empty() && !history_.empty() && history_.back().kind == HistoryEntry::Kind::Page)
        announce(history_.back());
    else
        flush_page();
    restored_ = false;
    state_ = State::Page;
    waiting_since_.reset();
    page_marked_ = false;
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
    e.lines.assign(answers.begin(), answers.end());
    announce(e);
    // A loaded state resumes at its question, which the history has already.
    const bool again = restored_ && !history_.empty() && history_.back().kind == HistoryEntry::Kind::Question &&
                       history_.back().taken < 0 && history_.back().lines == e.lines;
    if (!again) push(std::move(e));
    restored_ = false;
    state_ = State::Question;
}

void Comforts::menu(Menu which, std::span<const std::string> entries) {
    std::vector<std::string> t;
    for (const std::string& e : entries) t.push_back(trim_both(e));
    if (which == Menu::title) {
        flush_page();
        title_entries_ = t;
        restored_ = false;
        state_ = State::Menu;
    }
    const std::string prefix = which == Menu::title ? "title " : "menu ";
    std::string spoken;
    for (size_t i = 0; i < t.size(); ++i) {
        const std::string utf8 = sjis_to_utf8(t[i]);
        out_line(prefix + std::to_string(i + 1) + ": " + utf8);
        spoken += std::to_string(i + 1) + ". " + utf8 + "\n";
    }
    say(spoken);
}

std::string Comforts::label_of(uint64_t position) const {
    const size_t entry = size_t(position >> 40 & 0xFFFF);
    if (entry == 0) return "タイトル";
    if (entry > title_entries_.size()) return "";
    return sjis_to_utf8(title_entries_[entry - 1]);
}

namespace {
void put_u16(std::vector<uint8_t>& b, size_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
}  // namespace

// count (2), then each entry: kind (1), the answer taken plus one (1), lines (1), and each line:
// its length (2) and its Shift-JIS bytes.
std::vector<uint8_t> Comforts::save_history() const {
    std::vector<uint8_t> b;
    put_u16(b, history_.size());
    for (const HistoryEntry& e : history_) {
        b.push_back(e.kind == HistoryEntry::Kind::Page ? 0 : 1);
        b.push_back(uint8_t(e.taken + 1));
        const size_t n = std::min<size_t>(e.lines.size(), 255);
        b.push_back(uint8_t(n));
        for (size_t i = 0; i < n; ++i) {
            const std::string& l = e.lines[i];
            const size_t len = std::min<size_t>(l.size(), 4096);
            put_u16(b, len);
            b.insert(b.end(), l.begin(), l.begin() + long(len));
        }
    }
    return b;
}

namespace {
// The history of save_history's bytes; nullopt for bytes that do not fit together.
std::optional<std::deque<HistoryEntry>> parse_history(std::span<const uint8_t> b) {
    size_t at = 0;
    auto take = [&](size_t n) -> const uint8_t* {
        if (b.size() - at < n) return nullptr;
        const uint8_t* p = b.data() + at;
        at += n;
        return p;
    };
    const uint8_t* p = take(2);
    if (!p) return std::nullopt;
    const size_t count = size_t(p[0] | p[1] << 8);
    if (count > Comforts::kHistoryEntries) return std::nullopt;
    std::deque<HistoryEntry> h;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* head = take(3);
        if (!head || head[0] > 1) return std::nullopt;
        HistoryEntry e;
        e.kind = head[0] ? HistoryEntry::Kind::Question : HistoryEntry::Kind::Page;
        e.taken = int(head[1]) - 1;
        for (size_t k = 0; k < head[2]; ++k) {
            const uint8_t* lp = take(2);
            if (!lp) return std::nullopt;
            const size_t len = size_t(lp[0] | lp[1] << 8);
            const uint8_t* text = take(len);
            if (!text) return std::nullopt;
            e.lines.emplace_back(reinterpret_cast<const char*>(text), len);
        }
        h.push_back(std::move(e));
    }
    if (at != b.size()) return std::nullopt;
    return h;
}
}  // namespace

std::optional<std::deque<HistoryEntry>> Comforts::history_of(std::span<const uint8_t> bytes) { return parse_history(bytes); }

void Comforts::state_loaded(std::span<const uint8_t> history) {
    ++loads_;
    before_load_ = history_;
    loaded_before_ = loaded_;
    loaded_ = true;
    auto h = parse_history(history);
    history_ = h ? std::move(*h) : std::deque<HistoryEntry>{};
    page_.clear();
    state_ = State::Running;
    asides_ = 0;
    restored_ = true;
    feeding_ = completing_ = false;
    waiting_since_.reset();
    page_marked_ = false;
}

void Comforts::load_refused() {
    history_ = std::move(before_load_);
    before_load_.clear();
    loaded_ = loaded_before_;
    restored_ = false;
}

ReadPages& Comforts::read_pages(pc98::Machine& m) {
    if (!read_) {
        std::string file = settings_.read_pages_file;
        if (file.empty() && settings_.keep_read_pages) {
            // Without a home for the game's own files the read pages are kept for this run only.
            std::string why;
            std::string folder = states_folder(m.config().game_dir, why);
            if (!folder.empty()) file = folder + "/read-pages";
        }
        read_ = std::make_unique<ReadPages>(file);
    }
    return *read_;
}

void Comforts::pump(pc98::Machine& m, pc98::Nanos now) {
    if (advance_at_ && now >= *advance_at_) {
        advance_at_.reset();
        advance(m);
    }
    // Skip draws at the speed of a held button too, and so do a reload's replay and the
    // preference for text at once.
    if ((skip_ || replay_ || settings_.instant_text) && !screen_open_ && !history_open_ && !completing_ && drawing()) {
        m.post_key(pc98::key::kReturn);
        completing_ = true;
    }
}

bool Comforts::advance(pc98::Machine& m) {
    if (!drawing()) return false;
    if (!completing_) {
        m.post_key(pc98::key::kReturn);
        completing_ = true;
    }
    return true;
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
    if (!settings_.auto_on || !page_wait() || history_open_ || screen_open_ || !waiting_since_) return std::nullopt;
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

Comforts::Turn Comforts::idle(pc98::Machine& m, pc98::Nanos now) {
    // The program also comes to idle points while it draws (between the two polls around a
    // punctuation mark): the key held to complete a page stays down until the program waits.
    if (feeding_ || (completing_ && (state_ != State::Running || asides_ > 0))) {
        // The release of the key that turned the page, at the idle point after its press; or of
        // the one held while the page was drawn, now that the program waits.
        m.post_key(uint8_t(pc98::key::kReturn | 0x80));
        feeding_ = completing_ = false;
        return Turn::Fed;
    }
    if (history_open_) return Turn::Hold;
    if (replay_) return replay_step(m);
    if (screen_open_ || !page_wait()) return Turn::None;
    if (!page_marked_) {
        page_marked_ = true;
        pc98::Program* p = m.program();
        page_was_read_ = p && p->not_savable().empty() && read_pages(m).visit(p->position());
    }
    if (!waiting_since_) waiting_since_ = now;
    const bool due = settings_.auto_on && now.ns - waiting_since_->ns >= settings_.auto_delay.ns;
    const bool skip = skip_ && (page_was_read_ || settings_.skip_all);
    if (!skip && !due) return settings_.auto_on ? Turn::Hold : Turn::None;
    // The page goes on by an ordinary RETURN, as a key of the input script would turn it.
    m.post_key(pc98::key::kReturn);
    feeding_ = true;
    waiting_since_.reset();
    return Turn::Fed;
}

void Comforts::replay(std::vector<int> answers) {
    replay_ = Replay{{answers.begin(), answers.end()}, false};
}

Comforts::Turn Comforts::replay_step(pc98::Machine& m) {
    if (page_wait()) {
        // Arrived: this page is the reader's again, not one read anew.
        page_marked_ = true;
        page_was_read_ = false;
        replay_.reset();
        if (replay_ended) replay_ended();
        return Turn::None;
    }
    const bool title = state_ == State::Menu;
    if ((state_ != State::Question && !title) || asides_ > 0) {
        // Drawing: the program comes to idle points there too (around a pause after 、 and 。),
        // where the host must not wait for the next frame. One that never ends is let go.
        if (++replay_->idles < kReplayIdles) return Turn::Fed;
        replay_.reset();
        if (replay_ended) replay_ended();
        return Turn::None;
    }
    const int answers = title ? int(title_entries_.size())
                              : history_.empty() ? 0 : int(history_.back().lines.size());
    if (replay_->answers.empty() || replay_->answers.front() >= answers || !m.mouse().connected()) {
        replay_.reset();  // the reader answers from here
        if (replay_ended) replay_ended();
        return Turn::None;
    }
    // The pointer first, so that the menu highlights the answer; RETURN at the next idle point.
    const int k = replay_->answers.front();
    if (!replay_->pointed) {
        if (title) m.mouse().host_move(320, 288 + 16 * k + 8);
        else m.mouse().host_move(512, 216 + 16 * k + 8);
        replay_->pointed = true;
        return Turn::Fed;
    }
    replay_->answers.pop_front();
    replay_->pointed = false;
    m.post_key(pc98::key::kReturn);
    feeding_ = true;
    return Turn::Fed;
}

}  // namespace host
