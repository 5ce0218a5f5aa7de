// The machine's clock in a window: machine time moves at the program's waits, paced by the wall
// clock, and may run up to a frame ahead of it (run-ahead).
//
// The program's own work takes no machine time here: machine time moves only when the program
// waits, for time (the retrace, frames to pass) or for the player. So what the program computes,
// and at which machine times, does not depend on how fast the host is or how the wall clock
// stood; the wall clock only paces the waits. A wait for machine time t ends at wall time
// t - max_ahead at the earliest (at once when the host is behind). With run-ahead (max_ahead one
// frame) the frame after an input is computed at once and shown as soon as it is complete, up to
// a frame before its time; without it (max_ahead 0) no frame is shown before its time.
//
// At a wait for the player the clock holds: machine time then runs with the wall clock, never
// back, so that an input is taken at its own moment and no work is done ahead while nothing
// moves. A host that fell behind catches up there, or by waits that end at once. Only a host
// more than kMaxBehindNs behind (a stall, or a program that computes for that long without
// waiting) loses the time beyond it, as a clock that is the wall clock would.
//
// Times are nanoseconds. Machine time never goes back, and is never more than max_ahead ahead of
// the wall clock nor more than kMaxBehindNs behind it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

namespace host {

class MachineClock {
public:
    static constexpr int64_t kMaxBehindNs = 250'000'000;

    explicit MachineClock(int64_t max_ahead_ns = 0) : max_ahead_(std::max<int64_t>(max_ahead_ns, 0)) {}

    int64_t max_ahead() const { return max_ahead_; }
    // Machine time at wall time w.
    int64_t at(int64_t w) const { return holding_ ? std::max(t_, w) : std::max(t_, w - kMaxBehindNs); }
    // The same, and the time lost beyond kMaxBehindNs is lost for good.
    int64_t now(int64_t w) {
        t_ = at(w);
        return t_;
    }
    // The wall time from which a wait for machine time t may end: t less the lead allowed.
    int64_t wake_for(int64_t t) const { return t - max_ahead_; }
    // The wall time at which machine time reaches t without a wait for it: while the clock holds,
    // when the wall clock gets there (the lowest time when it is there already); otherwise never.
    int64_t wall_at(int64_t t) const {
        if (!holding_) return std::numeric_limits<int64_t>::max();
        return t > t_ ? t : std::numeric_limits<int64_t>::min();
    }
    // A wait for machine time t ends at wall time w.
    void reached(int64_t t, int64_t w) {
        release(w);
        t_ = std::max(t_, t);
    }
    // The program waits for the player from now on: machine time runs with the wall clock.
    void hold() { holding_ = true; }
    // The wait for the player is over at wall time w (an input came).
    void release(int64_t w) {
        if (!holding_) return;
        t_ = std::max(t_, w);
        holding_ = false;
    }
    bool holding() const { return holding_; }

private:
    int64_t max_ahead_;
    int64_t t_ = 0;          // machine time, while the clock does not hold
    bool holding_ = false;
};

}  // namespace host
