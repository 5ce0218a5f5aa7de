#include "pc98/music_smf.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pc98 {

namespace {

// An event of one track before the tracks are merged: a channel message or a tempo change.
struct TrackEvent {
    int64_t tick;
    uint32_t order;      // file order, so that events at the same tick keep their sequence
    bool tempo;          // tempo change; value in tempo_us
    uint32_t tempo_us;
    uint8_t status, data1, data2;
};

class Reader {
public:
    Reader(const uint8_t* p, size_t n) : p_(p), end_(p + n) {}
    size_t left() const { return size_t(end_ - p_); }
    bool u8(uint8_t& v) {
        if (p_ >= end_) return false;
        v = *p_++;
        return true;
    }
    uint8_t peek() const { return *p_; }
    // A variable-length quantity: at most four bytes, seven bits each.
    bool varlen(uint32_t& v) {
        v = 0;
        for (int i = 0; i < 4; ++i) {
            uint8_t b;
            if (!u8(b)) return false;
            v = (v << 7) | (b & 0x7F);
            if (!(b & 0x80)) return true;
        }
        return false;
    }
    bool skip(uint32_t n) {
        if (n > left()) return false;
        p_ += n;
        return true;
    }
    const uint8_t* here() const { return p_; }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// Reads one track body; appends its playable events and returns the tick where it ends (its
// end-of-track event, else its last complete event).
int64_t read_track(const uint8_t* body, size_t len, uint32_t& order, std::vector<TrackEvent>& out) {
    Reader r(body, len);
    int64_t tick = 0, end_tick = 0;
    uint8_t running = 0;
    while (r.left() > 0) {
        uint32_t delta;
        if (!r.varlen(delta)) break;
        int64_t t = tick + delta;
        uint8_t status = 0;
        if (r.left() == 0) break;
        if (r.peek() & 0x80) r.u8(status);
        else if (running) status = running;
        else break;  // a data byte with no status to run on
        if (status == 0xFF) {
            uint8_t type;
            uint32_t n;
            if (!r.u8(type) || !r.varlen(n) || n > r.left()) break;
            const uint8_t* d = r.here();
            r.skip(n);
            tick = end_tick = t;
            if (type == 0x2F) return end_tick;
            if (type == 0x51 && n == 3) {
                uint32_t us = uint32_t(d[0]) << 16 | uint32_t(d[1]) << 8 | d[2];
                if (us > 0) out.push_back({t, order++, true, us, 0, 0, 0});
            }
            continue;
        }
        if (status == 0xF0 || status == 0xF7) {
            uint32_t n;
            if (!r.varlen(n) || !r.skip(n)) break;
            tick = end_tick = t;
            continue;
        }
        if (status >= 0xF0) break;  // system common and real-time bytes have no place in a file
        uint8_t kind = status >> 4;
        int need = (kind == 0xC || kind == 0xD) ? 1 : 2;
        uint8_t d1 = 0, d2 = 0;
        if (!r.u8(d1) || d1 & 0x80) break;
        if (need == 2 && (!r.u8(d2) || d2 & 0x80)) break;
        running = status;
        tick = end_tick = t;
        out.push_back({t, order++, false, 0, status, d1, d2});
    }
    return end_tick;
}

}  // namespace

std::optional<MidiSequence> read_smf(std::span<const uint8_t> bytes, int sample_rate) {
    const uint8_t* b = bytes.data();
    size_t n = bytes.size();
    if (n < 14 || std::memcmp(b, "MThd", 4) != 0) return std::nullopt;
    uint32_t hlen = be32(b + 4);
    if (hlen < 6 || hlen > n - 8) return std::nullopt;
    uint16_t format = be16(b + 8), ntracks = be16(b + 10), division = be16(b + 12);
    if (format > 2 || ntracks == 0 || division == 0) return std::nullopt;

    // Seconds per tick: metrical time scales with the tempo; SMPTE time does not.
    double smpte_tick = 0;
    if (division & 0x8000) {
        int fps = -int(int8_t(division >> 8));
        int per_frame = division & 0xFF;
        if (per_frame == 0 || (fps != 24 && fps != 25 && fps != 29 && fps != 30)) return std::nullopt;
        smpte_tick = 1.0 / ((fps == 29 ? 29.97 : fps) * per_frame);
    }

    std::vector<TrackEvent> events;
    uint32_t order = 0;
    int64_t end_tick = 0;
    size_t pos = 8 + size_t(hlen);
    for (int found = 0; found < ntracks && n - pos >= 8;) {
        uint64_t len = be32(b + pos + 4);
        size_t body = pos + 8;
        size_t avail = std::min<uint64_t>(len, n - body);
        if (std::memcmp(b + pos, "MTrk", 4) == 0) {
            end_tick = std::max(end_tick, read_track(b + body, avail, order, events));
            ++found;
        }
        if (len > n - body) break;  // cut short: nothing follows
        pos = body + size_t(len);
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const TrackEvent& x, const TrackEvent& y) { return x.tick < y.tick; });

    MidiSequence seq;
    double tick_s = smpte_tick ? smpte_tick : 500000e-6 / division;  // 120 beats a minute
    double at = 0;
    int64_t last = 0;
    auto frame_of = [&](int64_t tick) {
        at += double(tick - last) * tick_s;
        last = tick;
        return int64_t(std::llround(at * sample_rate));
    };
    for (const TrackEvent& e : events) {
        int64_t f = frame_of(e.tick);
        if (e.tempo) {
            if (!smpte_tick) tick_s = e.tempo_us * 1e-6 / division;
            continue;
        }
        seq.events.push_back({f, e.status, e.data1, e.data2});
        if ((e.status >> 4) == 0x9 && e.data2 > 0) ++seq.notes;
    }
    if (seq.notes == 0) return std::nullopt;
    int64_t end = frame_of(end_tick);
    seq.loop_frames = std::max(end, kMinLoopFrames);
    for (MidiEvent& e : seq.events) e.frame = std::min(e.frame, seq.loop_frames);
    return seq;
}

}  // namespace pc98
