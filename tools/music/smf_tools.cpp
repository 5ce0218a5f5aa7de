/*
 * Imports and checks MIDI files made elsewhere, using the pc98 reader to learn what the player
 * would do with them. An import goes from the parsed file to a Model that holds the events worth
 * keeping, through the losses the user asked for, and back to bytes in format 0 or 1. A rewrite
 * that claims to lose nothing is played back and compared with the source before it is returned.
 * fitting_advice repeats such imports with one more loss each time to measure what it saves.
 * check_smf parses a file twice, whole and cut to the player's buffer, and reports the difference
 * along with a trial import.
 */
#include "music/smf_tools.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "files/bounded_read.h"
#include "music/bars.h"
#include "pc98/music_smf.h"

namespace music {

namespace {

using pc98::SmfEvent;
using pc98::SmfFile;
using pc98::SmfTrack;
using pc98::TrackStop;

// Has to agree with kMaxFileBytes, the limit that the command line tests an import against.
constexpr size_t kBuffer = 16384;  // the player's music buffer
// Ticks are turned into sound frames at this rate before two sequences are compared.
constexpr int kRate = 44100;

std::string thousands(uint64_t n) { return files::with_commas(n); }

std::string clock(double seconds) {
    char s[32];
    // Rounded to tenths before it is split, so that 59.96 seconds becomes 600 tenths and prints as
    // 1:00.0, not as 0:60.0.
    int tenths = int(std::lround(seconds * 10));
    std::snprintf(s, sizeof s, "%d:%02d.%d", tenths / 600, tenths / 10 % 60, tenths % 10);
    return s;
}

std::string plural(int64_t n, const std::string& one, const std::string& many) {
    return thousands(uint64_t(n)) + " " + (n == 1 ? one : many);
}

// ---- Bars and beats, from the file's time signatures -------------------------------------------

class Bars {
public:
    // Cuts the piece into stretches of one time signature, taken from all tracks together. In
    // SMPTE time the high byte of the division is the negative number of frames a second: 25
    // frames of 40 ticks make a half second of 500 ticks.
    explicit Bars(const SmfFile& f) {
        // A quarter note in ticks; SMPTE time has none, and a half second stands in for it.
        if (f.division & 0x8000) quarter_ = std::max(1, (-int(int8_t(f.division >> 8))) * (f.division & 0xFF) / 2);
        else quarter_ = f.division;
        // 4/4 holds until the file says otherwise.
        segs_.push_back({0, 4 * quarter_, quarter_, 0});
        std::vector<const SmfEvent*> sigs;
        for (const SmfTrack& t : f.tracks)
            for (const SmfEvent& e : t.events)
                if (e.status == 0xFF && e.meta == 0x58 && e.data.size() >= 2) sigs.push_back(&e);
        // Stable, so that of two signatures at one tick the one in the later track comes last and
        // takes effect.
        std::stable_sort(sigs.begin(), sigs.end(), [](auto* a, auto* b) { return a->tick < b->tick; });
        for (const SmfEvent* e : sigs) {
            // The unit is stored as an exponent: for 6/8 at 480 ticks a quarter, 1920 >> 3 makes a
            // beat of 240 ticks. A unit too fine for whole ticks gives 0 and is passed over with
            // the empty bars, since both would lead to a division by zero.
            int64_t beat = e->data[1] < 8 ? int64_t(4 * quarter_) >> e->data[1] : 0;
            if (beat == 0 || e->data[0] == 0) continue;
            Seg& last = segs_.back();
            // Rounds up, so a bar that the change breaks off counts as a full one: in 4/4 at 480
            // ticks a quarter, a change at tick 2400 has two bars before it.
            int64_t bars = (e->tick - last.tick + last.bar - 1) / last.bar;  // a change starts a bar
            Seg s{e->tick, beat * e->data[0], beat, last.first_bar + bars};
            // A signature at tick 0 takes the place of the default 4/4 instead of leaving a
            // stretch without length.
            if (s.tick == last.tick) last = s;
            else segs_.push_back(s);
        }
    }
    std::string position(int64_t tick) const {
        const Seg& s = seg(tick);
        return bar_position(tick - s.tick, s.bar, s.beat, s.first_bar + 1);
    }
    std::string length(int64_t tick) const {
        // The result is told in bars of the signature in force at the end. Each earlier bar counts
        // as one bar whatever its own length was, so the bars are multiplied by the last bar
        // length before bar_length splits them again.
        const Seg& s = seg(tick);
        int64_t in = tick - s.tick;
        int64_t bars = s.first_bar + in / s.bar;
        return bar_length(bars * s.bar + in % s.bar, s.bar, s.beat);
    }
    // Bars that start before tick (a bar begun counts).
    int64_t bars_before(int64_t tick) const {
        const Seg& s = seg(tick);
        // Rounds up: in 4/4 at 480 ticks a quarter, tick 1920 has one bar before it and tick 1921
        // has two.
        return s.first_bar + (tick - s.tick + s.bar - 1) / s.bar;
    }
    int64_t bar_start(int64_t bar) const {  // bar numbered from 1
        const Seg* s = &segs_.front();
        // Finds the last stretch that begins at or before the bar. first_bar counts from 0, hence
        // the minus one. Without a change of signature, bar 3 in 4/4 at 480 ticks starts at 2 *
        // 1920 = 3840.
        for (const Seg& x : segs_)
            if (x.first_bar <= bar - 1) s = &x;
        return s->tick + (bar - 1 - s->first_bar) * s->bar;
    }
    std::string signature(int64_t tick) const {
        const Seg& s = seg(tick);
        // Turns the beat length back into the written unit: 1920 / 240 is 8, and a bar of 1440
        // holds six such beats, so the text is 6/8.
        int64_t unit = 4 * quarter_ / s.beat;
        return std::to_string(s.bar / s.beat) + "/" + std::to_string(unit);
    }
    int quarter() const { return quarter_; }

private:
    struct Seg {
        // Where the stretch starts, the length of its bar and beat in ticks, and the number of
        // bars before it.
        int64_t tick, bar, beat, first_bar;
    };
    // The last stretch that starts at or before the tick. There is one for any tick from 0 on,
    // because the list is in order of ticks and its first entry starts at 0.
    const Seg& seg(int64_t tick) const {
        const Seg* s = &segs_.front();
        for (const Seg& x : segs_)
            if (x.tick <= tick) s = &x;
        return *s;
    }
    int quarter_;
    std::vector<Seg> segs_;
};

// ---- The rewrite ---------------------------------------------------------------------------

struct Ev {
    int64_t tick;
    // Channel messages use d1 and d2; meta events use meta and data.
    uint8_t status, meta, d1, d2;
    std::vector<uint8_t> data;
    // Statuses from 0xF0 up belong to no channel; here those are the meta events.
    bool channel() const { return status < 0xF0; }
};

struct Model {
    uint16_t division = 0;
    std::vector<std::vector<Ev>> tracks;  // one for each track of the file, in its order
    // Kept apart from the last event, because silence before the loop belongs to the piece and
    // must survive the rewrite.
    int64_t end = 0;                      // the loop point
};

// Takes the first name that is not empty. Control characters become spaces and bytes outside ASCII
// question marks, so a name cannot disturb the terminal. With its quotes the 24 characters fill
// the 26-wide column that check_smf prints.
std::string track_name(const SmfTrack& t) {
    for (const SmfEvent& e : t.events)
        if (e.status == 0xFF && e.meta == 0x03 && !e.data.empty()) {
            std::string s(e.data.begin(), e.data.end());
            for (char& c : s)
                if (uint8_t(c) < 0x20 || uint8_t(c) >= 0x7F) c = uint8_t(c) < 0x20 ? ' ' : '?';
            return s.size() > 24 ? s.substr(0, 24) : s;
        }
    return "";
}

std::string meta_kind(uint8_t type) {
    switch (type) {
    case 0x01: return "text";
    case 0x03: return "track name";
    case 0x04: return "instrument name";
    case 0x05: return "lyric";
    case 0x06: return "marker";
    case 0x07: return "cue point";
    case 0x20: return "channel prefix";
    case 0x21: return "port";
    case 0x54: return "SMPTE offset";
    case 0x59: return "key signature";
    case 0x7F: return "sequencer-specific";
    default: return "meta " + std::to_string(type);
    }
}

// The model of what plays, with the events that cannot change the sound left out (and counted
// in dropped). Note-offs become note-ons of velocity 0, which the driver plays the same.
Model model_of(const SmfFile& f, std::vector<std::string>& dropped) {
    Model m;
    m.division = f.division;
    m.end = f.end_tick;
    std::map<std::string, int> metas;
    int sysex = 0, zero_tempo = 0;
    for (size_t i = 0; i < f.tracks.size(); ++i) {
        const SmfTrack& t = f.tracks[i];
        // Added even for a track that turns out empty, so that the numbers given to --drop-track
        // match the file's own.
        std::vector<Ev>& out = m.tracks.emplace_back();
        for (const SmfEvent& e : t.events) {
            if (e.channel()) {
                uint8_t st = e.status, d2 = e.data2;
                // With one status for start and end of notes, a run of them needs its status byte
                // only once; this is where much of the saving comes from.
                if ((st >> 4) == 0x8) {
                    st = uint8_t(0x90 | (st & 0x0F));
                    d2 = 0;
                }
                out.push_back({e.tick, st, 0, e.data1, d2, {}});
            } else if (e.status == 0xFF && (e.meta == 0x51 || e.meta == 0x58 || e.meta == 0x02)) {
                // A tempo event that cannot be read or says zero is left out and counted, so the
                // report can name it.
                if (e.meta == 0x51 && (!e.tempo() || e.tempo_us() == 0)) {
                    ++zero_tempo;
                    continue;
                }
                out.push_back({e.tick, 0xFF, e.meta, 0, 0, {e.data.begin(), e.data.end()}});
            } else if (e.status == 0xFF) {
                ++metas[meta_kind(e.meta)];
            } else {
                ++sysex;
            }
        }
        std::string n = "track " + std::to_string(i + 1);
        // The rest of a broken track is its data less what was read, where 8 is the chunk header:
        // with a chunk at 14, a stop at 122 and 500 bytes of data, 100 were read and 400 are left.
        if (t.stop == TrackStop::broken)
            dropped.push_back(n + " breaks off at byte " + thousands(t.stop_offset) + " (" + t.broken +
                              "): the " + thousands(t.present - (t.stop_offset - t.offset - 8)) +
                              " bytes after it do not play in the player either, and are left out");
        else if (t.stop == TrackStop::body_ends && t.cut())
            dropped.push_back(n + " is cut short by the end of the file, " +
                              thousands(t.claimed - t.present) + " bytes before its chunk ends");
    }
    if (!metas.empty()) {
        int total = 0;
        std::string kinds;
        for (const auto& [k, n] : metas) {
            total += n;
            kinds += (kinds.empty() ? "" : ", ") + k + " " + std::to_string(n);
        }
        dropped.push_back(plural(total, "meta event", "meta events") + " that do not change the sound (" + kinds + ")");
    }
    if (sysex) dropped.push_back(plural(sysex, "SysEx message", "SysEx messages") + ", which the player ignores");
    if (zero_tempo) dropped.push_back(plural(zero_tempo, "tempo event", "tempo events") + " that the player ignores");
    return m;
}

// Controllers whose streams may be thinned: those that move smoothly. Switches, bank and
// parameter selection, data entry and the channel mode messages are left alone.
bool continuous(const Ev& e) {
    // Leaves out bank selection (0 and 32), data entry (6 and 38), the switches from 64 to 69 and
    // parameter selection. Losing one of those changes more than smoothness: a pedal that is never
    // released keeps its notes sounding.
    uint8_t kind = e.status >> 4;
    if (kind == 0xA || kind == 0xD || kind == 0xE) return true;
    if (kind != 0xB) return false;
    int c = e.d1;
    return (c >= 1 && c <= 5) || (c >= 7 && c <= 31) || (c >= 33 && c <= 37) || (c >= 39 && c <= 63) ||
           (c >= 70 && c <= 79) || (c >= 91 && c <= 95);
}

// Applies the losses in a fixed order: tracks, channels, thinning, bars. Each adds a sentence to
// given_up, and a value out of range throws ImportError. Bars are measured on the file as it was,
// so what is dropped first does not shift their numbers.
void apply_lossy(Model& m, const SmfFile& f, const ImportOptions& opt, std::vector<std::string>& given_up) {
    for (int t : opt.drop_tracks) {
        if (t < 1 || size_t(t) > m.tracks.size())
            throw ImportError("--drop-track " + std::to_string(t) + ": the file has tracks 1 to " +
                              std::to_string(m.tracks.size()));
        auto& evs = m.tracks[size_t(t - 1)];
        size_t before = evs.size();
        // Only channel messages go. Tempo events rule the whole piece and stay, and the track
        // keeps its place, so that later track numbers in the same list still fit.
        std::erase_if(evs, [](const Ev& e) { return e.channel(); });
        std::string name = track_name(f.tracks[size_t(t - 1)]);
        given_up.push_back("track " + std::to_string(t) + (name.empty() ? "" : " \"" + name + "\"") + ": " +
                           plural(int64_t(before - evs.size()), "event", "events") + " (its tempo changes stay)");
    }
    for (int c : opt.drop_channels) {
        if (c < 1 || c > 16) throw ImportError("--drop-channel " + std::to_string(c) + ": channels are 1 to 16");
        int64_t n = 0;
        // Channels are numbered from 1 for the user and from 0 in the status byte: channel 10 is
        // the low half 9.
        for (auto& evs : m.tracks)
            n += std::erase_if(evs, [c](const Ev& e) { return e.channel() && (e.status & 0x0F) == c - 1; });
        given_up.push_back("channel " + std::to_string(c) + ": " + plural(n, "event", "events"));
    }
    if (opt.thin) {
        if (opt.thin < 1 || opt.thin > 256) throw ImportError("--thin takes a note value from 1 to 256");
        Bars bars(f);
        // The window is one note of the value asked for: 32 at 480 ticks a quarter gives 1920 / 32
        // = 60 ticks. At least 1, because ticks are divided by it.
        int64_t window = std::max<int64_t>(1, 4 * bars.quarter() / opt.thin);
        // Of each stream's changes within one window, the last stays.
        std::map<std::tuple<int, int, int, int64_t>, std::pair<size_t, size_t>> last;
        for (size_t t = 0; t < m.tracks.size(); ++t)
            for (size_t i = 0; i < m.tracks[t].size(); ++i) {
                const Ev& e = m.tracks[t][i];
                if (!e.channel() || !continuous(e)) continue;
                int kind = e.status >> 4;
                // Each controller number, and each key for key pressure, is a stream of its own;
                // pitch bend and channel pressure have one a channel.
                int which = kind == 0xB || kind == 0xA ? e.d1 : 0;
                // A later event of the same stream and window replaces the earlier. With windows
                // of 60 ticks, bends at 0, 20, 50 and 70 leave those at 50 and 70.
                last[{e.status & 0x0F, kind, which, e.tick / window}] = {t, i};
            }
        // The same places turned round, so the second pass can ask whether an event stays.
        std::set<std::pair<size_t, size_t>> keep;
        for (const auto& [k, at] : last) keep.insert(at);
        int64_t n = 0;
        for (size_t t = 0; t < m.tracks.size(); ++t) {
            // The track is built anew, because erasing in place would shift the indices that keep
            // refers to.
            std::vector<Ev> kept;
            for (size_t i = 0; i < m.tracks[t].size(); ++i) {
                const Ev& e = m.tracks[t][i];
                if (e.channel() && continuous(e) && !keep.count({t, i})) {
                    ++n;
                    continue;
                }
                kept.push_back(e);
            }
            m.tracks[t] = std::move(kept);
        }
        given_up.push_back(plural(n, "controller change", "controller changes") + " thinned out (one a 1/" +
                           std::to_string(opt.thin) + " note for each controller, pitch bend and pressure stream)");
    }
    if (opt.bars) {
        Bars bars(f);
        int64_t have = bars.bars_before(m.end);
        // N has to be less than the bars there are, since keeping them all would give up nothing.
        if (opt.bars < 1 || opt.bars >= have)
            throw ImportError("--bars " + std::to_string(opt.bars) + ": the piece has " + std::to_string(have) +
                              " bars, so N must be 1 to " + std::to_string(have - 1));
        // The end of bar N is the start of the bar after it.
        int64_t cut = bars.bar_start(opt.bars + 1);
        int64_t n = 0;
        for (auto& evs : m.tracks) {
            // Notes still sounding at the cut end there.
            std::set<std::pair<int, int>> sounding;
            std::vector<Ev> kept;
            for (const Ev& e : evs) {
                // Events on the cut itself go too: they belong to the next bar. Note ends among
                // them are made up for below.
                if (e.tick >= cut) {
                    ++n;
                    continue;
                }
                if ((e.status >> 4) == 0x9) {
                    // Velocity 0 is the only form of note end left, because model_of has rewritten
                    // the others.
                    if (e.d2) sounding.insert({e.status, e.d1});
                    else sounding.erase({e.status, e.d1});
                }
                kept.push_back(e);
            }
            // The events kept all lie before the cut, so adding these at the end leaves the track
            // in order.
            for (auto [st, key] : sounding) kept.push_back({cut, uint8_t(st), 0, uint8_t(key), 0, {}});
            evs = std::move(kept);
        }
        m.end = cut;
        given_up.push_back("everything after bar " + std::to_string(opt.bars) + ": " + plural(n, "event", "events") +
                           "; the piece now loops at the end of bar " + std::to_string(opt.bars));
    }
}

void varlen(std::vector<uint8_t>& o, uint64_t v) {
    // Room for 28 bits, which is why delta() passes on nothing greater than kMaxDelta.
    uint8_t tmp[4];
    int n = 0;
    do {
        tmp[n++] = v & 0x7F;
        v >>= 7;
    } while (v);
    while (n--) o.push_back(uint8_t(tmp[n] | (n ? 0x80 : 0)));
}

// A delta time; one longer than four bytes can hold (where left-out events stood between two
// kept ones) is made up of the longest deltas, each ending in an empty text event.
constexpr uint64_t kMaxDelta = 0x0FFFFFFF;
void delta(std::vector<uint8_t>& o, uint64_t v, uint8_t& running) {
    // A wait of 0x10000000 becomes one longest delta with an empty text event, followed by a delta
    // of 1.
    for (; v > kMaxDelta; v -= kMaxDelta) {
        varlen(o, kMaxDelta);
        o.insert(o.end(), {0xFF, 0x01, 0x00});
        // The text event ends running status, so the next channel message must write its status
        // byte again.
        running = 0;
    }
    varlen(o, v);
}

void be32(std::vector<uint8_t>& o, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) o.push_back(uint8_t(v >> s));
}

// One track chunk of the events (in order), ending at end. Running status for channel messages;
// a meta event breaks it, as the standard has it.
void write_track(std::vector<uint8_t>& out, const std::vector<const Ev*>& evs, int64_t end) {
    // Collected apart, since the chunk's length has to be written ahead of it.
    std::vector<uint8_t> t;
    int64_t now = 0;
    uint8_t running = 0;
    for (const Ev* e : evs) {
        // Relies on the events being in order of ticks; a step back would turn into a huge
        // unsigned number.
        delta(t, uint64_t(e->tick - now), running);
        now = e->tick;
        if (e->channel()) {
            if (e->status != running) t.push_back(e->status);
            running = e->status;
            t.push_back(e->d1);
            uint8_t kind = e->status >> 4;
            if (kind != 0xC && kind != 0xD) t.push_back(e->d2);
        } else {
            t.insert(t.end(), {0xFF, e->meta});
            varlen(t, e->data.size());
            t.insert(t.end(), e->data.begin(), e->data.end());
            running = 0;
        }
    }
    // The end mark waits for the loop point, but is never placed before the last event.
    delta(t, uint64_t(std::max(end, now) - now), running);
    t.insert(t.end(), {0xFF, 0x2F, 0x00});
    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    be32(out, uint32_t(t.size()));
    out.insert(out.end(), t.begin(), t.end());
}

// Works with pointers into the model, which must not change meanwhile. Both formats carry the same
// events; what differs is the number of chunks and how well running status pays off.
std::vector<uint8_t> write_smf(const Model& m, int format) {
    std::vector<std::vector<const Ev*>> tracks;
    if (format == 0) {
        // The driver's own order: by tick, then track, then place in the track.
        auto& all = tracks.emplace_back();
        for (const auto& t : m.tracks)
            for (const Ev& e : t) all.push_back(&e);
        // Has to be stable: the events were gathered track by track, and at equal ticks that order
        // must hold, for instance a program change ahead of its note.
        std::stable_sort(all.begin(), all.end(), [](const Ev* a, const Ev* b) { return a->tick < b->tick; });
    } else {
        for (const auto& t : m.tracks) {
            // An empty track would cost 12 bytes, the chunk header and an end mark, and play
            // nothing.
            if (t.empty()) continue;
            auto& v = tracks.emplace_back();
            for (const Ev& e : t) v.push_back(&e);
        }
    }
    // Gives an emptied model one bare track, so that the code below has a track to end at the loop
    // point.
    if (tracks.empty()) tracks.emplace_back();
    // One track carries the loop point: the one that ends last; the others end where they end.
    size_t longest = 0;
    // Picks the track whose last event is latest, the first of them when several tie. Stretching
    // only that one to the loop point spares the others longer delta times.
    for (size_t i = 0; i < tracks.size(); ++i)
        if (!tracks[i].empty() && (tracks[longest].empty() || tracks[i].back()->tick > tracks[longest].back()->tick))
            longest = i;
    std::vector<uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, uint8_t(format)};
    out.push_back(uint8_t(tracks.size() >> 8));
    out.push_back(uint8_t(tracks.size()));
    out.push_back(uint8_t(m.division >> 8));
    out.push_back(uint8_t(m.division));
    for (size_t i = 0; i < tracks.size(); ++i)
        write_track(out, tracks[i], i == longest ? m.end : (tracks[i].empty() ? 0 : tracks[i].back()->tick));
    return out;
}

// The sequence as the driver plays it, note-offs written as note-ons of velocity 0.
std::optional<pc98::MidiSequence> played(std::span<const uint8_t> bytes) {
    auto seq = pc98::read_smf(bytes, kRate);
    if (seq)
        for (auto& e : seq->events)
            if ((e.status >> 4) == 0x8) {
                e.status = uint8_t(0x90 | (e.status & 0x0F));
                e.data2 = 0;
            }
    return seq;
}

// Compares in sound frames and not in ticks, together with the length of the loop: what counts is
// when the driver sends which message.
bool same(const pc98::MidiSequence& a, const pc98::MidiSequence& b) {
    if (a.loop_frames != b.loop_frames || a.events.size() != b.events.size()) return false;
    for (size_t i = 0; i < a.events.size(); ++i) {
        const auto &x = a.events[i], &y = b.events[i];
        if (x.frame != y.frame || x.status != y.status || x.data1 != y.data1 || x.data2 != y.data2) return false;
    }
    return true;
}

// RIFF stores its lengths low byte first, unlike the MIDI chunks.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The Standard MIDI File inside a RIFF MIDI file (RMID): its "data" chunk. Any other file as it is.
std::span<const uint8_t> unwrapped(std::span<const uint8_t> b) {
    // A RIFF file opens with 12 bytes: the mark, a length and the kind of content. A file that is
    // shorter or of another kind is handed back unchanged.
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "RMID", 4) != 0) return b;
    for (size_t pos = 12; b.size() - pos >= 8;) {
        uint64_t len = le32(b.data() + pos + 4);
        // A chunk that claims more than the file holds is taken up to the end of the file.
        if (std::memcmp(b.data() + pos, "data", 4) == 0) return b.subspan(pos + 8, std::min<uint64_t>(len, b.size() - pos - 8));
        if (len > b.size() - pos - 8) break;
        pos += 8 + size_t(len) + (len & 1);
    }
    return b;
}

// Throws when nothing in the file would play, so that the import and the advice work only on files
// with something to play.
SmfFile readable(std::span<const uint8_t> file) {
    SmfFile f = pc98::parse_smf(file);
    std::string why = pc98::unplayable_reason(file, f);
    if (!why.empty()) throw ImportError("nothing to play: " + why);
    return f;
}

}  // namespace

// Does not judge the size: a result too large for the player is returned as well, and the caller
// decides what to do with it.
ImportResult import_smf(std::span<const uint8_t> whole_file, const ImportOptions& opt) {
    std::span<const uint8_t> file = unwrapped(whole_file);
    SmfFile f = readable(file);
    ImportResult r;
    // The sizes differ only when a wrapping was taken off.
    if (file.size() != whole_file.size()) r.dropped.push_back("the RIFF wrapping of the Standard MIDI File inside");
    Model m = model_of(f, r.dropped);
    std::vector<std::string> given_up;
    apply_lossy(m, f, opt, given_up);
    for (const std::string& s : given_up) r.dropped.push_back("as asked, " + s);
    if (opt.format != -1 && opt.format != 0 && opt.format != 1) throw ImportError("--format is 0 or 1");
    // When a format was asked for, only that one is built and the other stays empty; with -1 both
    // are built and compared.
    std::vector<uint8_t> f0 = opt.format == 1 ? std::vector<uint8_t>{} : write_smf(m, 0);
    std::vector<uint8_t> f1 = opt.format == 0 ? std::vector<uint8_t>{} : write_smf(m, 1);
    // Format 0 wins a tie. It needs a single chunk, but mixing the channels can break running
    // status, so either may be smaller.
    bool zero = opt.format == 0 || (opt.format == -1 && f0.size() <= f1.size());
    r.smf = zero ? std::move(f0) : std::move(f1);
    r.format = zero ? 0 : 1;
    // The result is read back as the player would read it. That also catches the case where the
    // losses asked for left no sound.
    auto got = played(r.smf);
    if (!got) throw ImportError("nothing is left to play");
    if (!opt.lossy()) {
        // Compared with the file itself and not with the model, so a mistake in any step of the
        // rewrite shows up here and throws instead of giving back a changed piece.
        auto want = played(file);
        if (!want || !same(*want, *got))
            throw ImportError("internal error: the rewrite would not play as the file does; nothing was written");
    }
    return r;
}

// Measures instead of estimating: each line comes from a real import with one more loss. The size
// must be above the buffer's, as the excess is an unsigned difference.
std::string fitting_advice(std::span<const uint8_t> whole_file, const ImportOptions& asked, size_t size) {
    std::span<const uint8_t> file = unwrapped(whole_file);
    SmfFile f = readable(file);
    auto size_with = [&](auto change) -> size_t {
        // Starts from a copy of what the user already gave up, so each figure is the further
        // saving on top of it. A result of 0 stands for an import that failed, since no file
        // written is empty.
        ImportOptions o = asked;
        change(o);
        try {
            return import_smf(file, o).smf.size();
        } catch (const ImportError&) {
            return 0;
        }
    };
    auto saving = [&](size_t s) {
        // From 20,000 bytes, a result of 16,000 reads "saves 4,000, fits" and one of 18,000 "saves
        // 2,000". A rewrite that came out larger counts as saving 0.
        std::string t = s ? "saves " + thousands(size > s ? size - s : 0) : "not possible";
        return s && s <= kBuffer ? t + ", fits" : t;
    };
    std::string a = "it takes " + thousands(size) + " bytes, " + thousands(size - kBuffer) +
                    " more than the player's " + thousands(kBuffer) + ".\n";
    a += "Nothing more can go without loss. Choose what to give up and run import again with it:\n";
    a += "  --drop-track N,...    leave out a track's notes and controllers:\n";
    for (size_t i = 0; i < f.tracks.size(); ++i) {
        int t = int(i + 1);
        if (std::count(asked.drop_tracks.begin(), asked.drop_tracks.end(), t)) continue;
        // A track that holds only tempo or text events has nothing for --drop-track to remove, so
        // it is not offered.
        bool has = std::any_of(f.tracks[i].events.begin(), f.tracks[i].events.end(), [](const SmfEvent& e) { return e.channel(); });
        if (!has) continue;
        std::string name = track_name(f.tracks[i]);
        a += "      " + std::to_string(t) + (name.empty() ? "" : " \"" + name + "\"") + ": " +
             saving(size_with([t](ImportOptions& o) { o.drop_tracks.push_back(t); })) + "\n";
    }
    std::set<int> channels;
    for (const SmfTrack& t : f.tracks)
        for (const SmfEvent& e : t.events)
            if (e.channel()) channels.insert((e.status & 0x0F) + 1);
    a += "  --drop-channel C,...  leave out a channel (1 to 16) in every track:\n";
    for (int c : channels) {
        if (std::count(asked.drop_channels.begin(), asked.drop_channels.end(), c)) continue;
        a += "      " + std::to_string(c) + ": " + saving(size_with([c](ImportOptions& o) { o.drop_channels.push_back(c); })) + "\n";
    }
    if (!asked.thin) {
        a += "  --thin N              keep one change a 1/N note of each controller, pitch bend and pressure stream:\n";
        for (int n : {64, 32, 16})
            a += "      " + std::to_string(n) + ": " + saving(size_with([n](ImportOptions& o) { o.thin = n; })) + "\n";
    }
    if (!asked.bars) {
        Bars bars(f);
        int64_t have = bars.bars_before(f.end_tick);
        // lo is a number of bars found to fit, or 0 for none yet, and hi the most that may still
        // fit. This takes the size to grow with the bars. The middle is rounded up, or lo and hi
        // side by side would never meet: from 0 and 8 the first try is 4.
        int64_t lo = 0, hi = have - 1;  // the most bars that fit, by bisection
        while (lo < hi) {
            int64_t mid = (lo + hi + 1) / 2;
            size_t s = size_with([mid](ImportOptions& o) { o.bars = int(mid); });
            // An import that fails gives 0 and counts as not fitting.
            if (s && s <= kBuffer) lo = mid;
            else hi = mid - 1;
        }
        a += "  --bars N              end after bar N and loop there: ";
        a += lo ? "up to " + std::to_string(lo) + " of the " + std::to_string(have) + " bars fit\n"
                : "not even one bar fits\n";
    }
    return a;
}

// The whole file tells what the piece is, and its first 16,384 bytes what the player gets. The
// result is not ok when the file is too large, has nothing to play, or has a track that is broken
// or cut short.
CheckReport check_smf(const std::string& name, std::span<const uint8_t> file) {
    CheckReport r;
    std::string& o = r.text;
    bool fits = file.size() <= kBuffer;
    o = name + ": " + thousands(file.size()) + " bytes, " +
        (fits ? "fits the player's buffer (" + thousands(kBuffer) + ")"
              : thousands(file.size() - kBuffer) + " more than the player's buffer holds (" + thousands(kBuffer) +
                    "): the player reads the first " + thousands(kBuffer)) +
        "\n";
    r.ok = fits;
    // first() must not be asked for more bytes than there are, hence the smaller of the two sizes.
    std::span<const uint8_t> buf = file.first(std::min(file.size(), kBuffer));
    SmfFile whole = pc98::parse_smf(file), f = pc98::parse_smf(buf);
    std::string why_whole = pc98::unplayable_reason(file, whole), why = pc98::unplayable_reason(buf, f);
    if (!why_whole.empty()) {
        r.ok = false;
        // Ends the report here, since tempo, bars and tracks would have nothing to describe.
        return {o + "  nothing to play: " + why_whole + "\n", false};
    }
    Bars bars(whole);
    pc98::TempoMap tempo(whole);
    std::set<uint32_t> tempos;
    for (const SmfTrack& t : whole.tracks)
        for (const SmfEvent& e : t.events)
            if (e.tempo() && e.tempo_us()) tempos.insert(e.tempo_us());
    // The tempo is held in microseconds a quarter, so 500000 gives 120 and a larger number means
    // slower. That is why the last entry of the set is printed first, as the lowest tempo.
    auto bpm = [](uint32_t us) { return std::to_string(int(std::lround(60e6 / us))); };
    std::string tempo_text = whole.division & 0x8000 ? "SMPTE time"
                             : tempos.empty()        ? "tempo 120"
                             : tempos.size() == 1    ? "tempo " + bpm(*tempos.begin())
                                                     : "tempo " + bpm(*tempos.rbegin()) + " to " + bpm(*tempos.begin()) +
                                                        " (" + std::to_string(tempos.size()) + " tempos)";
    o += "  format " + std::to_string(whole.format) + ", " + plural(int64_t(whole.tracks.size()), "track", "tracks") +
         ", " + (whole.division & 0x8000 ? "SMPTE" : std::to_string(whole.division) + " ticks a quarter") + ", " +
         tempo_text + ", " + bars.signature(0) + "\n";
    o += "  loop: " + bars.length(whole.end_tick) + " (" + clock(tempo.seconds(whole.end_tick)) +
         "), from the end of its longest track back to the start\n";

    o += "  tracks:\n";
    for (size_t i = 0; i < whole.tracks.size(); ++i) {
        const SmfTrack& t = whole.tracks[i];
        std::set<int> ch;
        for (const SmfEvent& e : t.events)
            if (e.channel()) ch.insert((e.status & 0x0F) + 1);
        std::string chans;
        for (int c : ch) chans += (chans.empty() ? "" : ",") + std::to_string(c);
        std::string name = track_name(t);
        char line[200];
        // Strings made within the call live until it returns, so their c_str() pointers hold long
        // enough. The size shown is the one the chunk claims, plus its 8-byte header.
        std::snprintf(line, sizeof line, "    %3zu %-26s %8s bytes  channel %-8s %6s notes  ends at %s", i + 1,
                      name.empty() ? "-" : ("\"" + name + "\"").c_str(), thousands(8 + t.claimed).c_str(),
                      chans.empty() ? "-" : chans.c_str(), thousands(uint64_t(t.notes)).c_str(),
                      bars.position(t.end_tick).c_str());
        o += line;
        if (t.stop == TrackStop::broken) {
            o += "; breaks off at byte " + thousands(t.stop_offset) + " (" + t.broken + "): the rest does not play";
            r.ok = false;
        } else if (t.cut()) {
            o += "; cut short by the end of the file";
            r.ok = false;
        }
        // The cut parse found fewer tracks, so this one starts too late for the player to see it.
        if (i >= f.tracks.size()) {
            o += "; lies past the buffer: not played";
            if (std::any_of(t.events.begin(), t.events.end(), [](const SmfEvent& e) { return e.tempo(); }))
                o += ", nor its tempo changes";
        } else if (f.tracks[i].present < t.present) {
            o += "; the buffer ends inside it: plays to " + bars.position(f.tracks[i].end_tick) + " (" +
                 clock(tempo.seconds(f.tracks[i].end_tick)) + ")";
        }
        o += "\n";
    }
    // Only a file that was cut can play differently from the whole: it may have nothing left to
    // play, or loop at another point.
    if (!fits) {
        if (!why.empty()) o += "  the player: nothing to play: " + why + "\n";
        else if (f.end_tick != whole.end_tick)
            o += "  the player loops at " + clock(pc98::TempoMap(f).seconds(f.end_tick)) + " instead\n";
    }

    // Notes still sounding at the loop point stop there.
    int hanging = 0;
    // Counts by channel and key, so a key struck twice needs two ends. An end without a start is
    // ignored and does not push the count below zero.
    std::map<std::pair<int, int>, int> on;
    for (const SmfTrack& t : whole.tracks)
        for (const SmfEvent& e : t.events) {
            int k = e.status >> 4;
            if (k == 0x9 && e.data2) ++on[{e.status & 0x0F, e.data1}];
            else if ((k == 0x8 || k == 0x9) && on[{e.status & 0x0F, e.data1}] > 0) --on[{e.status & 0x0F, e.data1}];
        }
    for (const auto& [k, n] : on) hanging += n;
    if (hanging) o += "  " + plural(hanging, "note still sounds", "notes still sound") + " at the loop point and stop there\n";

    std::vector<std::string> dropped;
    // Called only for its list of what is left out; the model itself is thrown away.
    model_of(whole, dropped);
    // Picks the sentences by their wording, so a change to the texts in model_of must be made here
    // as well. Those about broken or cut tracks are passed over, because the table above already
    // tells of them.
    for (const std::string& d : dropped)
        if (d.find("meta event") != std::string::npos || d.find("SysEx") != std::string::npos ||
            d.find("tempo event") != std::string::npos)
            o += "  left out by the player: " + d + "\n";
    try {
        // Default options ask for no loss, so this is the smaller of the two exact rewrites. A
        // failure becomes a line of the report and leaves r.ok as it was.
        ImportResult imp = import_smf(file, {});
        o += "  import: a lossless rewrite takes " + thousands(imp.smf.size()) + " bytes (format " +
             std::to_string(imp.format) + ")" +
             (imp.smf.size() <= kBuffer ? " and fits\n"
                                        : ", " + thousands(imp.smf.size() - kBuffer) +
                                              " too many: import lists what could be given up\n");
    } catch (const ImportError& e) {
        o += "  import: " + std::string(e.what()) + "\n";
    }
    return r;
}

}  // namespace music
