/*
 * Turns the bytes of a Standard MIDI File into channel events timed in output frames, for a player
 * that loops them. parse_smf checks the header and walks the chunks, read_track decodes the track
 * bodies, and sequence_of merges the tracks and converts ticks to frames through a TempoMap;
 * presets_of then lists the instruments the result needs. Damage in a track ends that track alone,
 * and what was read before it stays playable. Parsed events point into the caller's bytes, which
 * must outlive the SmfFile.
 */
#include "pc98/music_smf.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace pc98 {

namespace {

// A bounds-checked cursor over a track body. A failed u8 or skip leaves the position alone, but a
// failed varlen has already consumed bytes, so read_track notes the event's start beforehand.
class Reader {
public:
    Reader(const uint8_t* p, size_t n) : begin_(p), p_(p), end_(p + n) {}
    size_t left() const { return size_t(end_ - p_); }
    size_t pos() const { return size_t(p_ - begin_); }
    bool u8(uint8_t& v) {
        if (p_ >= end_) return false;
        v = *p_++;
        return true;
    }
    // Does no bounds check: the caller must know that left() is above 0.
    uint8_t peek() const { return *p_; }
    // A variable-length quantity: at most four bytes, seven bits each. too_long tells a fifth
    // byte from the end of the bytes.
    bool varlen(uint32_t& v, bool& too_long) {
        v = 0;
        too_long = false;
        for (int i = 0; i < 4; ++i) {
            uint8_t b;
            if (!u8(b)) return false;
            // The high bit marks that another byte follows. 81h 48h gives 1 << 7 | 48h = 200; four
            // bytes reach at most 0FFFFFFFh, so v cannot overflow.
            v = (v << 7) | (b & 0x7F);
            if (!(b & 0x80)) return true;
        }
        too_long = true;
        return false;
    }
    bool varlen(uint32_t& v) {
        bool too_long;
        return varlen(v, too_long);
    }
    bool skip(uint32_t n) {
        if (n > left()) return false;
        p_ += n;
        return true;
    }
    const uint8_t* here() const { return p_; }

private:
    const uint8_t* begin_;
    const uint8_t* p_;
    const uint8_t* end_;
};

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

std::string hex(unsigned v) {
    char s[8];
    std::snprintf(s, sizeof s, "%02Xh", v);
    return s;
}

// Reads one track body into t: its events up to its end-of-track event, to the first event that
// cannot be read, or to the end of its bytes.
void read_track(const uint8_t* body, size_t len, SmfTrack& t) {
    Reader r(body, len);
    // The time of the last event read whole. It moves only after such an event, so the delta time
    // before an unreadable one does not lengthen the track.
    int64_t tick = 0;
    uint8_t running = 0;
    // The position within the body becomes a file offset by adding the track's own offset and its
    // 8-byte chunk head, so t.offset must be set before read_track runs.
    auto stop = [&](size_t at, TrackStop why, std::string what = {}) {
        t.stop = why;
        t.broken = std::move(what);
        t.stop_offset = t.offset + 8 + at;
    };
    while (r.left() > 0) {
        size_t at = r.pos();
        uint32_t delta;
        bool too_long;
        if (!r.varlen(delta, too_long)) {
            if (too_long) return stop(at, TrackStop::broken, "a delta time longer than four bytes");
            return stop(at, TrackStop::body_ends);
        }
        int64_t when = tick + delta;
        uint8_t status = 0;
        if (r.left() == 0) return stop(at, TrackStop::body_ends);
        // Running status: a byte below 80h is left unread as the first data byte, and the last
        // channel status is used again. After 90h 3Ch 40h, the bytes 00h 3Ch 00h mean delta 0 and
        // 90h 3Ch 00h. Zero can mean "none yet" because a status has its high bit set.
        if (r.peek() & 0x80) r.u8(status);
        else if (running) status = running;
        else return stop(at, TrackStop::broken, "a data byte (" + hex(r.peek()) + ") without a status byte");
        if (status == 0xFF) {
            uint8_t type;
            uint32_t n;
            if (!r.u8(type) || !r.varlen(n) || n > r.left()) return stop(at, TrackStop::body_ends);
            SmfEvent e{when, status, type, 0, 0, {r.here(), n}};
            r.skip(n);
            // Set before the end-of-track test, so silence between the last note and that event
            // counts towards the loop.
            tick = t.end_tick = when;
            if (type == 0x2F) {
                t.stop = TrackStop::end_of_track;
                t.stop_offset = t.offset + 8 + r.pos();
                return;
            }
            t.events.push_back(e);
            continue;
        }
        if (status == 0xF0 || status == 0xF7) {
            uint32_t n;
            if (!r.varlen(n) || n > r.left()) return stop(at, TrackStop::body_ends);
            t.events.push_back({when, status, 0, 0, 0, {r.here(), n}});
            r.skip(n);
            tick = t.end_tick = when;
            continue;
        }
        if (status >= 0xF0)  // system common and real-time bytes have no place in a file
            return stop(at, TrackStop::broken, "a system message byte (" + hex(status) + ")");
        uint8_t kind = status >> 4;
        // Program change (Cn) and channel pressure (Dn) carry one data byte, the other channel
        // messages two.
        int need = (kind == 0xC || kind == 0xD) ? 1 : 2;
        uint8_t d1 = 0, d2 = 0;
        if (!r.u8(d1)) return stop(at, TrackStop::body_ends);
        if (d1 & 0x80) return stop(at, TrackStop::broken, "a status byte (" + hex(d1) + ") where a data byte belongs");
        if (need == 2) {
            if (!r.u8(d2)) return stop(at, TrackStop::body_ends);
            if (d2 & 0x80)
                return stop(at, TrackStop::broken, "a status byte (" + hex(d2) + ") where a data byte belongs");
        }
        running = status;
        tick = t.end_tick = when;
        t.events.push_back({when, status, 0, d1, d2, {}});
        // A note-on with velocity 0 is a note-off, so it does not count as a note.
        if (kind == 0x9 && d2 > 0) ++t.notes;
    }
    stop(r.pos(), TrackStop::body_ends);
}

// Seconds per tick in SMPTE time, 0 for metrical time; -1 when the division is not valid.
double smpte_tick_seconds(uint16_t division) {
    // With the top bit set, the high byte is the negated frame rate and the low byte the ticks per
    // frame: E728h is 25 frames of 40 ticks, so a tick lasts 1 ms. A rate of 29 stands for 29.97.
    if (!(division & 0x8000)) return 0;
    int fps = -int(int8_t(division >> 8));
    int per_frame = division & 0xFF;
    if (per_frame == 0 || (fps != 24 && fps != 25 && fps != 29 && fps != 30)) return -1;
    return 1.0 / ((fps == 29 ? 29.97 : fps) * per_frame);
}

// Every event of every track in play order: by tick, and at the same tick in file order.
struct Ordered {
    const SmfEvent* e;
};
std::vector<Ordered> play_order(const SmfFile& f) {
    std::vector<Ordered> all;
    // A tempo of 0 is left out, since it would make the ticks after it last no time.
    for (const SmfTrack& t : f.tracks)
        for (const SmfEvent& e : t.events)
            if (e.channel() || (e.tempo() && e.tempo_us() > 0)) all.push_back({&e});
    // The sort must be stable: a program change written before a note at the same tick has to
    // reach the synthesizer first.
    std::stable_sort(all.begin(), all.end(), [](const Ordered& x, const Ordered& y) { return x.e->tick < y.e->tick; });
    return all;
}

std::string quoted_start(std::span<const uint8_t> b) {
    std::string s;
    bool text = true;
    for (size_t i = 0; i < std::min<size_t>(4, b.size()); ++i) text = text && std::isprint(b[i]);
    if (text) {
        s = "\"";
        s.append(reinterpret_cast<const char*>(b.data()), std::min<size_t>(4, b.size()));
        return s + "\"";
    }
    for (size_t i = 0; i < std::min<size_t>(4, b.size()); ++i) s += (i ? " " : "") + hex(b[i]);
    return s;
}

}  // namespace

SmfFile parse_smf(std::span<const uint8_t> bytes) {
    SmfFile f;
    const uint8_t* b = bytes.data();
    size_t n = bytes.size();
    if (n < 14 || std::memcmp(b, "MThd", 4) != 0) {
        f.header_error = n >= 4 && std::memcmp(b, "MThd", 4) == 0 ? "the header chunk is cut short" : "no header";
        return f;
    }
    uint32_t hlen = be32(b + 4);
    // n is at least 14 here, so n - 8 cannot wrap. A header longer than 6 bytes is accepted and
    // its extra bytes are skipped.
    if (hlen < 6 || hlen > n - 8) {
        f.header_error = "the header chunk claims " + std::to_string(hlen) + " bytes";
        return f;
    }
    f.format = be16(b + 8);
    f.declared_tracks = be16(b + 10);
    f.division = be16(b + 12);
    if (f.format > 2) f.header_error = "the header gives format " + std::to_string(f.format) + " (there are 0, 1 and 2)";
    else if (f.declared_tracks == 0) f.header_error = "the header counts no track";
    else if (f.division == 0) f.header_error = "the header gives a time division of 0";
    else if (smpte_tick_seconds(f.division) < 0) f.header_error = "the header gives an unknown SMPTE rate";
    if (!f.header_error.empty()) return f;

    size_t pos = 8 + size_t(hlen);
    f.claimed_end = pos;
    // pos stays at or below n, which keeps n - pos from wrapping: the header length was checked,
    // and the loop breaks before stepping over a cut chunk. Chunks other than MTrk are passed over
    // without counting as tracks.
    for (int found = 0; found < f.declared_tracks && n - pos >= 8;) {
        uint64_t len = be32(b + pos + 4);
        size_t body = pos + 8;
        size_t avail = std::min<uint64_t>(len, n - body);
        if (std::memcmp(b + pos, "MTrk", 4) == 0) {
            // Uses the claimed length, so it can lie past the data. With 100 bytes and a track at
            // 14 claiming 200, it is 222, while avail is 78.
            f.claimed_end = body + len;
            SmfTrack t;
            t.offset = pos;
            t.claimed = uint32_t(len);
            t.present = avail;
            read_track(b + body, avail, t);
            f.notes += t.notes;
            f.end_tick = std::max(f.end_tick, t.end_tick);
            f.tracks.push_back(std::move(t));
            ++found;
        }
        if (len > n - body) break;  // cut short: nothing follows
        pos = body + size_t(len);
    }
    return f;
}

// The order of the tests matters: one playable note outweighs damage elsewhere, and an empty file
// must be caught before "no header", which parse_smf reports for it too. That text is compared
// literally, so both places must change together.
std::string unplayable_reason(std::span<const uint8_t> bytes, const SmfFile& f) {
    if (f.notes > 0) return "";
    if (bytes.empty()) return "the file is empty";
    if (f.header_error == "no header" && bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 &&
        std::memcmp(bytes.data() + 8, "RMID", 4) == 0)
        return "a RIFF MIDI file (RMID), not a Standard MIDI File itself: quen-music import takes the one inside";
    if (f.header_error == "no header") return "not a Standard MIDI File (it begins " + quoted_start(bytes) + ")";
    if (!f.header_error.empty()) return f.header_error;
    if (f.tracks.empty()) return "there is no track chunk";
    for (size_t i = 0; i < f.tracks.size(); ++i) {
        const SmfTrack& t = f.tracks[i];
        if (t.stop == TrackStop::broken)
            return "no note can be played: track " + std::to_string(i + 1) + " breaks off at byte " +
                   std::to_string(t.stop_offset) + " (" + t.broken + ")";
    }
    return "no track has a note";
}

TempoMap::TempoMap(const SmfFile& f) {
    smpte_tick_ = std::max(0.0, smpte_tick_seconds(f.division));
    // The lower bound of 1 avoids a division by zero when the header could not be read.
    double tick_s = 500000e-6 / std::max<uint16_t>(f.division, 1);  // 120 beats a minute
    // This entry at tick 0 gives seconds() a change to stand on before the first tempo event.
    changes_.push_back({0, 0.0, smpte_tick_ ? smpte_tick_ : tick_s});
    // In SMPTE time a tick has a fixed length, so tempo events do not matter.
    if (smpte_tick_) return;
    for (Ordered o : play_order(f)) {
        if (!o.e->tempo()) continue;
        const Change& c = changes_.back();
        // A change begins where the previous tempo has brought the clock. At division 480, tick
        // 960 falls at 1.0 s; if the tempo then becomes 1000000 microseconds, tick 1440 falls at
        // 2.0 s.
        double at = c.at_s + double(o.e->tick - c.tick) * c.tick_s;
        changes_.push_back({o.e->tick, at, o.e->tempo_us() * 1e-6 / f.division});
    }
}

double TempoMap::seconds(int64_t tick) const {
    // Finds the first change after the tick, so the one before it applies. Of several changes at
    // one tick, the last wins.
    auto it = std::upper_bound(changes_.begin(), changes_.end(), tick,
                               [](int64_t t, const Change& c) { return t < c.tick; });
    const Change& c = *(it - 1);
    return c.at_s + double(tick - c.tick) * c.tick_s;
}

std::optional<MidiSequence> sequence_of(const SmfFile& f, int sample_rate) {
    if (f.notes == 0) return std::nullopt;
    // Each event's time is counted from the tempo change before it, so that it depends on the
    // tempo changes alone, not on which other events the file holds.
    TempoMap tempo(f);
    auto frame_of = [&](int64_t tick) { return int64_t(std::llround(tempo.seconds(tick) * sample_rate)); };
    MidiSequence seq;
    for (Ordered o : play_order(f)) {
        const SmfEvent& e = *o.e;
        if (e.tempo()) continue;
        seq.events.push_back({frame_of(e.tick), e.status, e.data1, e.data2});
        if ((e.status >> 4) == 0x9 && e.data2 > 0) ++seq.notes;
    }
    // The lower bound keeps a piece whose ticks take little or no time from becoming an empty
    // loop.
    seq.loop_frames = std::max(frame_of(f.end_tick), kMinLoopFrames);
    for (MidiEvent& e : seq.events) e.frame = std::min(e.frame, seq.loop_frames);
    return seq;
}

std::optional<MidiSequence> read_smf(std::span<const uint8_t> bytes, int sample_rate) {
    return sequence_of(parse_smf(bytes), sample_rate);
}

std::vector<Preset> presets_of(const MidiSequence& seq) {
    // Bank 0 program 0 and the first drum kit are listed in advance, for channels that play
    // without a program change.
    std::vector<Preset> out{{0, 0}, {kDrumBank, 0}};
    int bank[16] = {};
    auto add = [&](Preset p) {
        if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
    };
    for (const MidiEvent& e : seq.events) {
        const int ch = e.status & 0x0F;
        // A bank select adds nothing by itself; it takes effect at the channel's next program
        // change. Controller 0 with value 8, then program 5, gives {8, 5}. The drum channel
        // ignores it and stays in kDrumBank.
        if ((e.status >> 4) == 0xB && e.data1 == 0 && ch != kDrumChannel) bank[ch] = e.data2;
        if ((e.status >> 4) == 0xC) add(ch == kDrumChannel ? Preset{kDrumBank, e.data1} : Preset{bank[ch], e.data1});
    }
    return out;
}

}  // namespace pc98
