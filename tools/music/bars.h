// Positions and lengths in bars and beats, for messages: "bar 5, beat 3", "12 bars 2 beats",
// with a fraction of a beat where a position falls between beats ("beat 2 + 1/4").
#pragma once

#include <cstdint>
#include <numeric>
#include <string>

namespace music {

inline std::string beat_fraction(int64_t rest, int64_t beat) {
    if (rest == 0) return "";
    int64_t g = std::gcd(rest, beat);
    return " + " + std::to_string(rest / g) + "/" + std::to_string(beat / g);
}

// The place of a tick counted from a bar line (bars of bar ticks, beats of beat ticks), with
// the bar numbered from first_bar.
inline std::string bar_position(int64_t tick, int64_t bar, int64_t beat, int64_t first_bar = 1) {
    int64_t in_bar = tick % bar;
    return "bar " + std::to_string(first_bar + tick / bar) + ", beat " + std::to_string(1 + in_bar / beat) +
           beat_fraction(in_bar % beat, beat);
}

inline std::string bar_length(int64_t ticks, int64_t bar, int64_t beat) {
    int64_t bars = ticks / bar, beats = ticks % bar / beat, rest = ticks % beat;
    std::string s;
    if (bars || (!beats && !rest)) s = std::to_string(bars) + (bars == 1 ? " bar" : " bars");
    if (beats || rest) {
        if (!s.empty()) s += " ";
        s += std::to_string(beats) + beat_fraction(rest, beat) + (beats == 1 && !rest ? " beat" : " beats");
    }
    return s;
}

}  // namespace music
