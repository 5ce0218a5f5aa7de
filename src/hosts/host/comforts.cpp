/*
 * Gathers the program's two-byte characters in page_ until a page wait, a cleared page or a
 * question empties it through flush_page, which passes the text to the history, the text-out
 * descriptor and speech. The tap calls also drive state_, and idle reads it to decide whether skip
 * or auto may turn the page. A turn is a small input script held in feed_ and stepped across idle
 * points. History lines stay in Shift-JIS; text-out and speech get UTF-8.
 */
#include "host/comforts.h"

#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/bounded_read.h"
#include "host/speech.h"
#include "pc98/host.h"
#include "pc98/machine.h"

namespace host {

namespace {

// U+3013 GETA MARK, the customary stand-in for a character that cannot be shown.
constexpr char kGetaUtf8[] = "\xE3\x80\x93";
constexpr char kGetaSjis[] = "\x81\xAC";

// How long text-out waits for a reader that takes nothing before it gives up.
constexpr int kReaderWaitMs = 2000;

// Converts one character at a time, so that a bad one costs only itself.
std::string convert(std::string_view in, const char* to, const char* from, size_t step_of(std::string_view),
                    const char* bad) {
    iconv_t cd = iconv_open(to, from);
    // Without a converter the text passes through in its old encoding.
    if (cd == iconv_t(-1)) return std::string(in);
    std::string out;
    size_t i = 0;
    while (i < in.size()) {
        // A character cut off at the end must not read past the input: a lone 0x81 asks for two
        // bytes, gets one, fails in iconv as incomplete and becomes one geta mark.
        size_t n = std::min(step_of(in.substr(i)), in.size() - i);
        char buf[16];
        char* src = const_cast<char*>(in.data() + i);
        size_t src_left = n;
        char* dst = buf;
        size_t dst_left = sizeof buf;
        if (iconv(cd, &src, &src_left, &dst, &dst_left) == size_t(-1) || src_left != 0) {
            out += bad;
            // Returns the converter to its initial state, so that the failure does not affect the
            // next character.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        } else {
            out.append(buf, size_t(dst - buf));
        }
        i += n;
    }
    iconv_close(cd);
    return out;
}

size_t sjis_step(std::string_view s) {
    uint8_t b = uint8_t(s[0]);
    // Lead bytes of two-byte characters lie in these two ranges; 0xA1 to 0xDF between them are
    // single-byte half-width katakana.
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC) ? 2 : 1;
}

size_t utf8_step(std::string_view s) {
    uint8_t b = uint8_t(s[0]);
    // The lead byte gives the length. A stray continuation byte (0x80 to 0xBF) counts as one, so
    // reading picks up again at the byte after it.
    return b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
}

// A line without the full-width spaces that pad it to the window's width.
std::string trim_padding(std::string sjis) {
    // 0x81 0x40 is the full-width space. Looking at pairs from the end works because flush_page
    // appends two bytes for each glyph.
    while (sjis.size() >= 2 && uint8_t(sjis[sjis.size() - 2]) == 0x81 && uint8_t(sjis.back()) == 0x40)
        sjis.resize(sjis.size() - 2);
    return sjis;
}

}  // namespace

std::string sjis_to_utf8(std::string_view sjis) { return convert(sjis, "UTF-8", "CP932", sjis_step, kGetaUtf8); }
std::string utf8_to_sjis(std::string_view utf8) { return convert(utf8, "CP932", "UTF-8", utf8_step, kGetaSjis); }

Comforts::Comforts(ComfortSettings s) : settings_(std::move(s)) {
    if (settings_.text_out == "-") {
        out_ = STDOUT_FILENO;
    } else if (!settings_.text_out.empty()) {
        // Without waiting: opening a FIFO for writing would otherwise wait for a reader.
        out_ = ::open(settings_.text_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
        // Marks a descriptor opened here, which has to be closed here; standard output is left
        // open.
        own_out_ = out_ >= 0;
        // ENXIO is what a non-blocking, write-only open of a FIFO reports when nobody has it open
        // for reading.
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
    // With -1 out_line returns at once, so the message is not repeated for later lines.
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
        // A write that takes nothing without an error is treated as a full disk; otherwise the
        // loop could spin for ever.
        int err = n < 0 ? errno : ENOSPC;
        if (err == EINTR) continue;
        if (err == EAGAIN || err == EWOULDBLOCK) {
            // A FIFO whose reader is behind: wait a little for room, never for ever.
            pollfd p{out_, POLLOUT, 0};
            // Any event, an error included, leads to another write, which then reports the real
            // cause. The limit applies to each wait, so a slow reader that keeps taking bytes is
            // not cut off.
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
    // A page already waiting gets the full delay again, counted from the next idle point.
    waiting_since_.reset();
}

void Comforts::push(HistoryEntry e) {
    history_.push_back(std::move(e));
    while (history_.size() > kHistoryEntries) history_.pop_front();
}

void Comforts::flush_page() {
    // page_waiting has already emptied page_ when the same page is cleared later, so the page is
    // recorded once.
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
        // Lines are joined without a break, so a sentence wrapped by the window is written and
        // spoken as one.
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
    // The text before the question goes out first, which keeps the history in reading order.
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
    // In this state page_wait is false, so skip and auto do not answer for the player.
    state_ = State::Question;
}

void Comforts::answered(int index) {
    state_ = State::Running;
    for (auto it = history_.rbegin(); it != history_.rend(); ++it) {
        // Only the newest question is looked at. An index outside its answers leaves taken at -1;
        // index 0 is written as "answer 1", matching the numbers given by question.
        if (it->kind != HistoryEntry::Kind::Question) continue;
        if (index >= 0 && size_t(index) < it->lines.size()) {
            it->taken = index;
            out_line("answer " + std::to_string(index + 1) + ": " + sjis_to_utf8(it->lines[size_t(index)]));
        }
        break;
    }
}

void Comforts::aside(bool open) {
    // Asides nest, and page_wait holds only at depth 0. A surplus close stays at 0 instead of
    // going negative, which would block page turns.
    asides_ = open ? asides_ + 1 : std::max(0, asides_ - 1);
    waiting_since_.reset();
}

std::optional<pc98::Nanos> Comforts::auto_due() const {
    if (!settings_.auto_on || !page_wait() || history_open_ || !waiting_since_) return std::nullopt;
    return *waiting_since_ + settings_.auto_delay;
}

Comforts::Turn Comforts::idle(pc98::Machine& m, ScriptHost& h, pc98::Nanos now) {
    // This comes before the history check so that a key already pressed is still released when the
    // history opens in between.
    if (feed_) {
        // The release of the key that turned the page, at the idle point after its press.
        if (!feed_->finished()) {
            feed_->step(m, h);
            if (feed_->finished()) feed_.reset();
            return Turn::Fed;
        }
        feed_.reset();
    }
    if (history_open_) return Turn::Hold;
    if (!page_wait()) return Turn::None;
    // The delay counts from the first idle point that sees the page. With a 3 s delay and a page
    // first seen at 10 s, idle holds at 12 s and turns it at 13 s.
    if (!waiting_since_) waiting_since_ = now;
    const bool due = settings_.auto_on && now.ns - waiting_since_->ns >= settings_.auto_delay.ns;
    if (!skip_ && !due) return settings_.auto_on ? Turn::Hold : Turn::None;
    // The page goes on by an ordinary RETURN, as a key of the input script would turn it.
    feed_ = std::make_unique<InputScript>(InputScript::parse("key RETURN\n", "page turn"));
    // The first step runs now and the rest at later idle points. Clearing the start time
    // afterwards makes the next wait begin its own delay.
    feed_->step(m, h);
    waiting_since_.reset();
    return Turn::Fed;
}

}  // namespace host
