/*
 * Turns the text of the note language into the bytes of a MIDI file, all in memory. compile_music
 * first walks the source line by line, taking the settings and joining the note lines of each part
 * into one text. A PartReader then plays each text into events at absolute ticks, with repeats
 * expanded. Once the parts prove equally long, the events are sorted and written as one track
 * each, behind a conductor track that holds the tempo and time. A fault at any stage is thrown as
 * a CompileError with a source line, so no partial result is returned.
 */
#include "music/music_compiler.h"

#include "files/bounded_read.h"
#include "music/bars.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>

namespace music {

namespace {

// 1920 ticks. A note value v lasts 1920 / v of them: 4 gives 480, 8 gives 240 and the triplet
// value 12 gives 160.
constexpr int kWhole = 4 * kTicksPerQuarter;

struct Event {
    // Counted from the start of the piece; it becomes a distance from the event before only when
    // the track is written.
    int64_t tick;
    int order;        // note-offs first at a tick, then controllers, then note-ons
    uint8_t status, d1, d2;
};

struct Part {
    std::string name;
    int line = 0;
    // Held as 0 to 15, one less than in the source. The -1 marks a part whose line names no
    // channel, which is refused.
    int channel = -1;
    int program = 0, volume = 100, pan = 64, reverb = 40, chorus = 0;
    std::string text;        // the part's notes, lines joined
    // Runs in step with text, newlines included, so that an error at any sign can name its source
    // line.
    std::vector<int> lines;  // source line of each character of text
    std::vector<Event> events;
    // Set when the part has been played; it counts rests at the end too, which leave no event.
    int64_t length = 0;
};

[[noreturn]] void fail(int line, const std::string& msg) { throw CompileError(line, msg); }

// The whole string has to be the number: stoi reads "12x" as 12 but reports two characters used
// out of three. A number too big for an int throws and is reported as not a number.
int to_int(const std::string& s, int line, const char* what, int lo, int hi) {
    size_t used = 0;
    int v = 0;
    try {
        v = std::stoi(s, &used);
    } catch (...) {
        used = 0;
    }
    if (used != s.size() || s.empty()) fail(line, std::string(what) + " must be a number, not '" + files::printable(s) + "'");
    if (v < lo || v > hi)
        fail(line, std::string(what) + " must be " + std::to_string(lo) + " to " + std::to_string(hi) +
                       ", not " + std::to_string(v));
    return v;
}

// Plays one part's note text into its events.
class PartReader {
public:
    PartReader(Part& p, int64_t bar, int64_t beat) : p_(p), bar_(bar), beat_(beat) {}

    // Pairs the brackets, plays the text from the top and records the length. Faults in the
    // pairing are not reported here but when the playing reaches the bracket.
    void run() {
        // Each '(' knows its ')' beforehand, so that a repeat costs nothing to find its end.
        std::vector<size_t> open;
        close_.assign(p_.text.size(), 0);
        for (size_t i = 0; i < p_.text.size(); ++i) {
            // A stack gives the pairs: in "(a(b)c)" the ')' at 4 closes the '(' at 2, and the one
            // at 6 closes the one at 0. A ')' with nothing open is passed over.
            if (p_.text[i] == '(') open.push_back(i);
            else if (p_.text[i] == ')' && !open.empty()) close_[open.back()] = i, open.pop_back();
        }
        run_range(0, p_.text.size());
        // The largest number that four bytes of seven bits can hold. The conductor track waits
        // this long in a single delta time, so a longer part could not be written.
        if (tick_ > 0x0FFFFFFF)
            fail(p_.line, "part '" + files::printable(p_.name) + "' is longer than a MIDI file can say");
        p_.length = tick_;
    }

private:
    // An error may point just past the last sign, as when a number is missing at the end, so the
    // place is held to the last entry. A part without text answers with the line of its heading.
    int line_at(size_t i) const { return p_.lines.empty() ? p_.line : p_.lines[std::min(i, p_.lines.size() - 1)]; }
    [[noreturn]] void error(size_t i, const std::string& msg) const {
        fail(line_at(i), "part '" + files::printable(p_.name) + "': " + msg);
    }
    // The cast matters: isdigit is undefined for a negative char, which bytes above 0x7F may be.
    bool digit(size_t i, size_t end) const { return i < end && std::isdigit(uint8_t(p_.text[i])); }
    // Moves i past the digits and leaves it on the sign after them. No sign is accepted, so "o-1"
    // fails for want of a number.
    int number(size_t& i, size_t end, const char* what, int lo, int hi) {
        size_t s = i;
        while (digit(i, end)) ++i;
        if (s == i) error(s, std::string(what) + " needs a number");
        return to_int(p_.text.substr(s, i - s), line_at(s), what, lo, hi);
    }
    // A length: a note value (1 whole, 2 half, 4 quarter, 8, 16, 3 and 6 and 12 for triplets...)
    // with dots, or the default length. Then "^" and further lengths tie on.
    int64_t length(size_t& i, size_t end) {
        int64_t total = one_length(i, end);
        while (i < end && p_.text[i] == '^') {
            ++i;
            total += one_length(i, end);
        }
        return total;
    }
    int64_t one_length(size_t& i, size_t end) {
        // Dots count from the default length too: after "l4." the default is 720, and "c." then
        // lasts 720 + 360 = 1080 ticks.
        int64_t t = default_len_;
        if (digit(i, end)) {
            size_t s = i;
            int v = number(i, end, "a note length", 1, kWhole);
            // Ticks are whole numbers, so a value such as 7 would make seven notes fall short of
            // the bar.
            if (kWhole % v) error(s, "note length " + std::to_string(v) + " does not divide a whole note");
            t = kWhole / v;
        }
        int64_t add = t;
        while (i < end && p_.text[i] == '.') {
            // Each dot adds half of what the one before added: "4." is 480 + 240 = 720 and "4.."
            // is 840. A quarter takes five dots, down to 15 ticks; a sixth would need half a tick.
            if (add % 2) error(i, "too many dots");
            add /= 2;
            t += add;
            ++i;
        }
        return t;
    }
    // Reads the letter and any number of signs that raise or lower it by a semitone. In octave 4
    // an "a" is (4 + 1) * 12 + 9 = 69, and "c-" is 59.
    int pitch(size_t& i, size_t end) {
        static const int base[7] = {9, 11, 0, 2, 4, 5, 7};  // a b c d e f g
        size_t s = i;
        int k = base[p_.text[i] - 'a'];
        ++i;
        while (i < end && (p_.text[i] == '+' || p_.text[i] == '#' || p_.text[i] == '-'))
            k += p_.text[i++] == '-' ? -1 : 1;
        int key = (octave_ + 1) * 12 + k;
        // The octave signs '<' and '>' move without a limit of their own; this is where an octave
        // gone too far is caught.
        if (key < 0 || key > 127) error(s, "note outside the MIDI range");
        return key;
    }
    // Callers pass the kind of message alone and the channel is merged in here: 0x90 in a part on
    // channel 3, held as 2, becomes 0x92.
    void add(int64_t tick, int order, uint8_t st, int d1, int d2) {
        // Every event takes two bytes of the file at least: past this many it cannot fit.
        if (p_.events.size() >= kMaxFileBytes)
            error(sign_, "the music takes more than " + std::to_string(kMaxFileBytes) +
                             " bytes; the player's buffer holds " + std::to_string(kMaxFileBytes));
        p_.events.push_back({tick, order, uint8_t(st | p_.channel), uint8_t(d1), uint8_t(d2)});
    }
    // The keys start and stop together and time moves on once, which is what makes a chord.
    void notes(const std::vector<int>& keys, int64_t len) {
        // The gate shortens the sound, not the step: a quarter at gate 90 sounds 432 of its 480
        // ticks. At least one tick must remain, because note-offs sort ahead of note-ons at a
        // tick, and an off at the tick of its own on would leave the note sounding.
        int64_t sounding = std::max<int64_t>(1, len * gate_ / 100);
        for (int k : keys) {
            add(tick_, 2, 0x90, k, velocity_);
            add(tick_ + sounding, 0, 0x80, k, 0);
        }
        tick_ += len;
    }
    size_t matching_paren(size_t i, size_t end) const {
        // Zero can stand for "none" because a ')' that closes something has its '(' before it and
        // so is never at place 0.
        if (close_[i] == 0 || close_[i] >= end) error(i, "'(' without its ')'");
        return close_[i];
    }

    // Plays the signs from i up to end, and calls itself for the inside of a repeat. Octave,
    // default length, velocity and gate are not reset between passes: "(c>)3" plays its C in
    // octaves 4, 5 and 6.
    void run_range(size_t i, size_t end) {
        while (i < end) {
            char c = p_.text[i];
            size_t at = i;
            if (std::isspace(uint8_t(c))) { ++i; continue; }
            sign_ = at;
            // Counted over all passes of all repeats, because 16 levels of 64 passes could
            // otherwise run practically forever even where no event is added, as with rests.
            if (++played_ > kMaxPlayedSigns)
                error(at, "the repeats play more than " + std::to_string(kMaxPlayedSigns) +
                              " signs, far more than the player's buffer holds: repeat less");
            if (c >= 'a' && c <= 'g') {
                // Read in a statement of its own: pitch and length both move i, and C++ does not
                // fix the order in which the arguments of a call are evaluated.
                int key = pitch(i, end);
                notes({key}, length(i, end));
            } else if (c == 'n') {
                ++i;
                int key = number(i, end, "a note number", 0, 127);
                int64_t len = default_len_;
                // The comma keeps the two numbers apart: "n60,8" is key 60 as an eighth, where
                // "n608" would be key 608.
                if (i < end && p_.text[i] == ',') { ++i; len = length(i, end); }
                notes({key}, len);
            } else if (c == '[') {
                ++i;
                std::vector<int> keys;
                // A chord takes note names and octave signs, but no lengths: the one length stands
                // after the ']' and holds for all keys. An octave changed inside stays changed
                // after the chord.
                while (i < end && p_.text[i] != ']') {
                    char d = p_.text[i];
                    if (d >= 'a' && d <= 'g') keys.push_back(pitch(i, end));
                    else if (d == '>') { ++octave_; ++i; }
                    else if (d == '<') { --octave_; ++i; }
                    else if (d == 'o') { ++i; octave_ = number(i, end, "an octave", 0, 9); }
                    else if (std::isspace(uint8_t(d))) ++i;
                    else error(i, std::string("'") + d + "' cannot stand in a chord");
                }
                if (i >= end) error(at, "'[' without its ']'");
                if (keys.empty()) error(at, "an empty chord");
                ++i;
                notes(keys, length(i, end));
            } else if (c == 'r') {
                ++i;
                // Time passes without an event, yet the rest still counts towards the length that
                // all parts must share.
                tick_ += length(i, end);
            } else if (c == 'o') { ++i; octave_ = number(i, end, "an octave", 0, 9);
            } else if (c == '>') { ++i; ++octave_;
            } else if (c == '<') { ++i; --octave_;
            } else if (c == 'l') { ++i; default_len_ = one_length(i, end);
            } else if (c == 'v') { ++i; velocity_ = number(i, end, "a velocity", 1, 127);
            } else if (c == 'q') { ++i; gate_ = number(i, end, "a gate", 1, 100);
            } else if (c == '@') { ++i; add(tick_, 1, 0xC0, number(i, end, "a program", 0, 127), 0);
            } else if (c == 'V') { ++i; add(tick_, 1, 0xB0, 7, number(i, end, "a volume", 0, 127));
            } else if (c == 'E') { ++i; add(tick_, 1, 0xB0, 11, number(i, end, "an expression", 0, 127));
            } else if (c == 'P') { ++i; add(tick_, 1, 0xB0, 10, number(i, end, "a pan", 0, 127));
            } else if (c == '|') {
                ++i;
                // A check only, which writes nothing. In 4/4 a bar is 1920 ticks, so a '|' after
                // three quarters, at tick 1440, is reported at bar 1, beat 4.
                if (tick_ % bar_)
                    error(at, "bar check: the bar line falls at " + bar_position(tick_, bar_, beat_) +
                                  ", not at the start of a bar");
            } else if (c == '(') {
                size_t close = matching_paren(i, end);
                // The count behind the ')' has to be read before the body is played; without one
                // the body plays twice. A second index is used because i still marks where the
                // body starts.
                size_t j = close + 1;
                int times = digit(j, end) ? number(j, end, "a repeat count", 1, 64) : 2;
                // Each level is a nested call of run_range, so this limit bounds the stack.
                if (depth_ == kMaxRepeatDepth)
                    error(at, "repeats nest more than " + std::to_string(kMaxRepeatDepth) + " deep");
                ++depth_;
                for (int t = 0; t < times; ++t) run_range(i + 1, close);
                --depth_;
                // Goes on behind the repeat count, or the digits would be met again as unknown
                // signs.
                i = j;
            } else if (c == ')') {
                error(i, "')' without its '('");
            } else {
                error(i, "unknown sign '" + files::printable(std::string(1, c)) + "'");
            }
        }
    }

    Part& p_;
    std::vector<size_t> close_;  // for each '(' the place of its ')', 0 when it has none
    int depth_ = 0;              // repeats being played
    int64_t played_ = 0;         // signs played, repeats expanded
    size_t sign_ = 0;            // where the sign being played stands
    // The length of a bar and of a beat in ticks, the same for the whole piece; they serve the bar
    // check and its message.
    int64_t bar_, beat_;
    // Where the next note or rest starts.
    int64_t tick_ = 0;
    int octave_ = 4;
    int64_t default_len_ = kTicksPerQuarter;
    int velocity_ = 90;
    // The part of its length that a note sounds, in percent; it cannot pass 100, so no note
    // outlasts its step.
    int gate_ = 90;
};

// ---- SMF writing ------------------------------------------------------------------------------

void varlen(std::vector<uint8_t>& o, uint32_t v) {
    // Four groups of seven bits are enough because run() refuses a part longer than 0x0FFFFFFF
    // ticks.
    uint8_t tmp[4];
    int n = 0;
    // The low group comes out first but the high one is written first, hence the detour. 480
    // becomes 0x83 0x60, the top bit marking that more follows. A zero still yields one byte.
    do { tmp[n++] = v & 0x7F; v >>= 7; } while (v);
    while (n--) o.push_back(uint8_t(tmp[n] | (n ? 0x80 : 0)));
}

void be32(std::vector<uint8_t>& o, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) o.push_back(uint8_t(v >> s));
}

void meta_text(std::vector<uint8_t>& t, uint8_t type, const std::string& s) {
    // A delta time of 0: the text stands at the same tick as whatever was written before it.
    t.push_back(0);
    t.push_back(0xFF);
    t.push_back(type);
    varlen(t, uint32_t(s.size()));
    t.insert(t.end(), s.begin(), s.end());
}

void chunk(std::vector<uint8_t>& out, const std::vector<uint8_t>& track) {
    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    // The length stands ahead of the data, which is why each track is first built in a vector of
    // its own.
    be32(out, uint32_t(track.size()));
    out.insert(out.end(), track.begin(), track.end());
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;) w.push_back(s);
    return w;
}

}  // namespace

// The first word of a line decides what it is; a line that starts with no known word is notes for
// the latest part. Faults that concern the whole piece are reported at the last line read.
std::vector<uint8_t> compile_music(const std::string& source) {
    int tempo = 100, beats = 4, unit = 4;
    std::string title;
    std::vector<Part> parts;
    std::istringstream in(source);
    int lineno = 0;
    for (std::string line; std::getline(in, line);) {
        ++lineno;
        if (auto h = line.find('#'); h != std::string::npos) line.erase(h);
        auto w = words(line);
        if (w.empty()) continue;
        if (w[0] == "tempo" || w[0] == "time" || w[0] == "title") {
            if (!parts.empty()) fail(lineno, "'" + files::printable(w[0]) + "' belongs before the first part");
            if (w[0] == "title") {
                // Taken from the line itself and not from the words, so that spaces within the
                // title survive. For an empty title both searches find nothing, and the two erases
                // then leave an empty string.
                title = line.substr(line.find("title") + 5);
                title.erase(0, title.find_first_not_of(" \t"));
                title.erase(title.find_last_not_of(" \t\r") + 1);
            } else if (w.size() != 2) {
                fail(lineno, "'" + files::printable(w[0]) + "' takes one value");
            } else if (w[0] == "tempo") {
                tempo = to_int(w[1], lineno, "tempo", 20, 300);
            } else {
                auto slash = w[1].find('/');
                if (slash == std::string::npos) fail(lineno, "time is written like 3/4");
                beats = to_int(w[1].substr(0, slash), lineno, "beats a bar", 1, 32);
                unit = to_int(w[1].substr(slash + 1), lineno, "beat unit", 1, 32);
                // A power of two has a single bit set: 8 & 7 is 0, while 6 & 5 is 4. The file
                // stores the unit as an exponent, so nothing else could be written.
                if (unit & (unit - 1)) fail(lineno, "the beat unit must be 1, 2, 4, 8, 16 or 32");
            }
            continue;
        }
        if (w[0] == "part") {
            if (w.size() < 2) fail(lineno, "a part needs a name");
            Part p;
            p.name = w[1];
            p.line = lineno;
            for (const auto& q : parts)
                if (q.name == p.name) fail(lineno, "part '" + files::printable(p.name) + "' is there twice");
            // The keyword and the name are two words; what remains must split evenly into names
            // and values, which the loop below reads two at a time.
            if ((w.size() - 2) % 2) fail(lineno, "part settings come in pairs: NAME VALUE");
            for (size_t i = 2; i + 1 < w.size(); i += 2) {
                const std::string& k = w[i];
                if (k == "channel") p.channel = to_int(w[i + 1], lineno, "channel", 1, 16) - 1;
                else if (k == "program") p.program = to_int(w[i + 1], lineno, "program", 0, 127);
                else if (k == "volume") p.volume = to_int(w[i + 1], lineno, "volume", 0, 127);
                else if (k == "pan") p.pan = to_int(w[i + 1], lineno, "pan", 0, 127);
                else if (k == "reverb") p.reverb = to_int(w[i + 1], lineno, "reverb", 0, 127);
                else if (k == "chorus") p.chorus = to_int(w[i + 1], lineno, "chorus", 0, 127);
                else fail(lineno, "unknown part setting '" + files::printable(k) + "'");
            }
            if (p.channel < 0) fail(lineno, "part '" + files::printable(p.name) + "' needs a channel (1 to 16)");
            parts.push_back(std::move(p));
            continue;
        }
        if (parts.empty()) fail(lineno, "notes before the first part, or an unknown word '" + files::printable(w[0]) + "'");
        Part& p = parts.back();
        p.text += line;
        // The newline parts the last sign of one line from the first of the next; without it a "c"
        // and a "4" on the line below would join into "c4". It needs its entry in lines too, hence
        // size + 1.
        p.text += '\n';
        p.lines.insert(p.lines.end(), line.size() + 1, lineno);
    }
    if (parts.empty()) fail(lineno, "no part");

    // For 6/8 a beat is 1920 / 8 = 240 ticks and a bar 1440. The division is exact for each unit
    // allowed, down to 60 ticks for 32.
    int64_t beat = kWhole / unit, bar = beat * beats;
    for (Part& p : parts) PartReader(p, bar, beat).run();
    const Part& longest = *std::max_element(parts.begin(), parts.end(),
                                            [](const Part& a, const Part& b) { return a.length < b.length; });
    if (longest.length == 0) fail(lineno, "the music has no length");
    // The player returns to the start at the end of the longest track, so a shorter part would
    // fall silent before the loop.
    for (const Part& p : parts)
        if (p.length != longest.length)
            fail(p.line, "part '" + files::printable(p.name) + "' lasts " + bar_length(p.length, bar, beat) +
                             " but part '" + files::printable(longest.name) + "' lasts " +
                             bar_length(longest.length, bar, beat) +
                             ": every part must end together so that the loop joins");
    int64_t end = longest.length;

    std::vector<uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
    // One more than the parts, for the conductor track; the high byte goes first, as in all
    // numbers of the header.
    out.push_back(uint8_t((parts.size() + 1) >> 8));
    out.push_back(uint8_t(parts.size() + 1));
    out.push_back(kTicksPerQuarter >> 8);
    out.push_back(kTicksPerQuarter & 0xFF);

    // The conductor track: name, tempo, time signature, and the end that the loop joins at.
    std::vector<uint8_t> t;
    if (!title.empty()) meta_text(t, 0x03, title);
    // The file gives tempo as microseconds a quarter note: 100 becomes 600000, written as the
    // bytes 09 27 C0. The slowest tempo allowed, 20, gives 3000000 and still fits three bytes.
    uint32_t us = uint32_t(60000000 / tempo);
    t.insert(t.end(), {0, 0xFF, 0x51, 3, uint8_t(us >> 16), uint8_t(us >> 8), uint8_t(us)});
    int log2unit = 0;
    while ((1 << log2unit) < unit) ++log2unit;
    t.insert(t.end(), {0, 0xFF, 0x58, 4, uint8_t(beats), uint8_t(log2unit), 24, 8});
    // The conductor track waits out the whole piece before its end mark, so it ends at the same
    // tick as the parts.
    varlen(t, uint32_t(end));
    t.insert(t.end(), {0xFF, 0x2F, 0});
    chunk(out, t);

    for (Part& p : parts) {
        t.clear();
        meta_text(t, 0x03, p.name);
        uint8_t ch = uint8_t(p.channel);
        // The settings of the part's line, or their defaults, sent at tick 0 so that each pass of
        // the loop starts from the same state.
        std::vector<Event> setup = {
            {0, 1, uint8_t(0xB0 | ch), 0, 0},     // bank 0: General MIDI
            {0, 1, uint8_t(0xC0 | ch), uint8_t(p.program), 0},
            {0, 1, uint8_t(0xB0 | ch), 7, uint8_t(p.volume)},
            {0, 1, uint8_t(0xB0 | ch), 10, uint8_t(p.pan)},
            {0, 1, uint8_t(0xB0 | ch), 91, uint8_t(p.reverb)},
            {0, 1, uint8_t(0xB0 | ch), 93, uint8_t(p.chorus)},
            {0, 1, uint8_t(0xB0 | ch), 11, 127},
        };
        // Placed in front, and the sort is stable: a "V80" at the start of the notes shares tick
        // and order with the volume set here, comes after it, and so wins.
        p.events.insert(p.events.begin(), setup.begin(), setup.end());
        // Needed because notes() adds a note's end before whatever starts meanwhile. At equal
        // ticks the ends go first: with gate 100 a repeated key stops and starts at one tick, and
        // the other order would silence the new note.
        std::stable_sort(p.events.begin(), p.events.end(), [](const Event& a, const Event& b) {
            return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
        });
        int64_t now = 0;
        // Zero is no status byte, so the first event of a track has its status written out.
        uint8_t running = 0;
        for (const Event& e : p.events) {
            varlen(t, uint32_t(e.tick - now));
            now = e.tick;
            // Note-offs are written as note-ons of velocity 0, so running status covers them.
            uint8_t st = e.status, d2 = e.d2;
            if ((st >> 4) == 0x8) { st = uint8_t(0x90 | (st & 0x0F)); d2 = 0; }
            if (st != running) t.push_back(st);
            running = st;
            t.push_back(e.d1);
            // Program change and channel pressure carry one data byte; a second would be read as
            // the next delta time.
            if ((st >> 4) != 0xC && (st >> 4) != 0xD) t.push_back(d2);
        }
        // Not negative, since no note sounds beyond its own length and all parts end at this tick.
        varlen(t, uint32_t(end - now));
        t.insert(t.end(), {0xFF, 0x2F, 0});
        chunk(out, t);
    }
    // The exact size is known only now. The limit in PartReader stops a runaway repeat early, but
    // counts just one part's events.
    if (out.size() > kMaxFileBytes)
        fail(lineno, "the music takes " + std::to_string(out.size()) + " bytes, " +
                         std::to_string(out.size() - kMaxFileBytes) + " more than the player's buffer holds (" +
                         std::to_string(kMaxFileBytes) + ")");
    return out;
}

}  // namespace music
