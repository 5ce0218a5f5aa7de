// The graphics GDC as the program sees it: the display started and stopped, the status port A0h
// with its vertical retrace bit, and the frame clock of the 400-line display that drives it.
#pragma once

#include <cstdint>

#include "pc98/types.h"

namespace pc98 {

// Whether machine time t falls in a vertical retrace (the last 40 of each frame's 440 lines).
constexpr bool retrace_at(Nanos t) {
    int64_t phase = ((t.ns % kFrameNs) + kFrameNs) % kFrameNs;
    return phase >= kFrameNs - kRetraceNs;
}

// The next change of the retrace bit after t.
constexpr Nanos retrace_edge_after(Nanos t) {
    int64_t start = t.ns - (((t.ns % kFrameNs) + kFrameNs) % kFrameNs);
    int64_t retrace = start + kFrameNs - kRetraceNs;
    if (t.ns < retrace) return Nanos{retrace};
    return Nanos{start + kFrameNs};
}

struct Gdc {
    bool display_on = false;  // the graphics shown (BIOS 40h starts, 41h stops the display)

    // The frame clock: frames ended so far and the end of the frame under way.
    int64_t frames = 0;
    Nanos next_frame_end{kFrameNs};
    // Starts the clock at machine time now, in the frame under way.
    void start_clock(Nanos now) { next_frame_end = Nanos{(now.ns / kFrameNs + 1) * kFrameNs}; }
    // Counts the frames that ended by now; true if at least one did.
    bool frames_ended(Nanos now) {
        if (now < next_frame_end) return false;
        int64_t passed = (now.ns - next_frame_end.ns) / kFrameNs + 1;
        frames += passed;
        next_frame_end.ns += passed * kFrameNs;
        return true;
    }

    // Status reads, and what the last one saw: a read that follows it with nothing else done in
    // between is a program polling the retrace bit.
    uint64_t status_reads = 0;
    uint64_t activity_at_status = ~uint64_t(0);
    bool last_retrace = false;
    bool status_polling = false;
};

}  // namespace pc98
