// The music's output stage: a fixed gain, then a look-ahead peak limiter that holds every sample
// at or below a ceiling a little under full scale, then 16-bit samples. General MIDI files are
// written for hardware synthesizers with headroom that a SoundFont synthesizer lacks; many
// voices at full velocity add up past full scale, and a hard clip of those peaks is what a
// listener hears as distortion. The limiter only acts on such peaks: below the ceiling the
// signal passes unchanged (apart from its fixed delay).
//
// Deterministic: the same input gives the same output, whatever the block sizes it comes in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pc98 {

class PeakLimiter {
public:
    // Ceiling 0.891 (-1 dBFS); look-ahead 2 ms; release with a time constant of 60 ms.
    static constexpr float kCeiling = 0.8912509f;
    explicit PeakLimiter(int sample_rate);

    // Gain applied ahead of the limiter (linear).
    void set_gain(float g) { gain_ = g; }
    float gain() const { return gain_; }
    // Turns n frames of float stereo into n interleaved 16-bit frames, the input scaled by the
    // gain and delayed by latency() frames; no output sample exceeds kCeiling of full scale.
    void process(const float* left, const float* right, int16_t* out, int n);
    // Empties the delay line and lets go of any gain reduction (the output is silent before).
    void reset();
    int latency() const { return window_ - 1; }
    // For measurements: frames output with the gain lowered by more than 0.1 dB, and the lowest
    // gain applied (1 when it never acted).
    int64_t limited_frames() const { return limited_frames_; }
    float least_gain() const { return least_gain_; }

private:
    float push(float need);

    int window_;                 // look-ahead in frames
    float release_;              // per frame, toward no reduction
    float gain_ = 1.0f;
    // The delayed stereo signal, a ring of window_ frames.
    std::vector<float> delay_l_, delay_r_;
    // The gain each of the last window_ frames needs, and the running minimum over them
    // (a monotonic queue of positions, as a ring of window_ entries).
    std::vector<float> need_;
    std::vector<int64_t> minq_;
    size_t minq_head_ = 0, minq_size_ = 0;
    // The held gain (instant attack, slow release) and the average of its last window_ values.
    std::vector<float> held_;
    double held_sum_ = 0;
    float env_ = 1.0f;
    int64_t t_ = 0;              // frames pushed so far
    int64_t limited_frames_ = 0;
    float least_gain_ = 1.0f;
};

}  // namespace pc98
