#include "pc98/limiter.h"

#include <algorithm>
#include <cmath>

namespace pc98 {

PeakLimiter::PeakLimiter(int sample_rate)
    : window_(std::max(1, sample_rate / 500)),
      release_(float(1.0 - std::exp(-1.0 / (0.060 * sample_rate)))),
      delay_l_(size_t(window_)),
      delay_r_(size_t(window_)),
      need_(size_t(window_)),
      minq_(size_t(window_)),
      held_(size_t(window_)) {
    reset();
}

void PeakLimiter::reset() {
    std::fill(delay_l_.begin(), delay_l_.end(), 0.0f);
    std::fill(delay_r_.begin(), delay_r_.end(), 0.0f);
    std::fill(need_.begin(), need_.end(), 1.0f);
    std::fill(held_.begin(), held_.end(), 1.0f);
    minq_head_ = minq_size_ = 0;
    held_sum_ = window_;
    env_ = 1.0f;
    t_ = 0;
}

// Takes the gain the newest frame needs; returns the gain for the frame leaving the delay line
// now, window_ - 1 frames older. That gain is the average of the held gains of the last window_
// frames, each of which is at most the least gain needed by any frame of its own window, and
// every one of those windows holds the leaving frame: so the average is at most what the leaving
// frame needs. The average also turns each step of the gain into a ramp over the look-ahead.
float PeakLimiter::push(float need) {
    const size_t w = size_t(window_);
    const size_t slot = size_t(t_ % window_);
    if (minq_size_ && minq_[minq_head_] <= t_ - window_) {
        minq_head_ = (minq_head_ + 1) % w;
        --minq_size_;
    }
    need_[slot] = need;
    while (minq_size_ && need_[size_t(minq_[(minq_head_ + minq_size_ - 1) % w] % window_)] >= need) --minq_size_;
    minq_[(minq_head_ + minq_size_) % w] = t_;
    ++minq_size_;
    float least = need_[size_t(minq_[minq_head_] % window_)];

    env_ = std::min(least, env_ + (1.0f - env_) * release_);
    held_sum_ += double(env_) - double(held_[slot]);
    held_[slot] = env_;
    if (slot == w - 1) {  // sum afresh now and then, so that rounding cannot build up
        held_sum_ = 0;
        for (float h : held_) held_sum_ += h;
    }
    ++t_;
    return float(held_sum_ / double(window_));
}

void PeakLimiter::process(const float* left, const float* right, int16_t* out, int n) {
    const size_t w = size_t(window_);
    for (int i = 0; i < n; ++i) {
        float l = left[i] * gain_, r = right[i] * gain_;
        float peak = std::max(std::fabs(l), std::fabs(r));
        // A sample that is not a number counts as silence: it must not reach the output.
        if (!(peak <= 3.0e38f)) l = r = peak = 0.0f;
        float need = peak > kCeiling ? kCeiling / peak : 1.0f;
        size_t slot = size_t(t_ % window_);
        float g = push(need);
        if (g < 0.98855f) ++limited_frames_;  // -0.1 dB
        least_gain_ = std::min(least_gain_, g);
        // The frame window_ - 1 older than the one just pushed sits in the slot after it.
        size_t old = (slot + 1) % w;
        float ol = delay_l_[old] * g, orr = delay_r_[old] * g;
        delay_l_[slot] = l;
        delay_r_[slot] = r;
        // The guarantee holds by construction; the clamp only absorbs the last bit of rounding.
        ol = std::clamp(ol, -kCeiling, kCeiling);
        orr = std::clamp(orr, -kCeiling, kCeiling);
        out[2 * i] = int16_t(std::lround(ol * 32767.0f));
        out[2 * i + 1] = int16_t(std::lround(orr * 32767.0f));
    }
}

}  // namespace pc98
