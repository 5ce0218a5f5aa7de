// What the fuzz targets share: a host that plays along by itself, a private game folder for the
// files the player loads, and the layout of a story pair inside one input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "pc98/host.h"
#include "pc98/machine.h"
#include "support/game_folder.h"

namespace fuzz {

// A host for fuzzing: virtual time as fast as the processor allows; over every three idle points
// the left button goes down and comes up (so every page turns and every question takes an
// answer), and the pointer is moved along a fixed sequence of rows, so that different answers
// are taken.
// When the program has run item_budget script items (the machine's steps), has done work_budget
// stretches of any work (port and memory accesses included), has waited for the player
// idle_budget times or frame_budget frames have passed, the machine is switched off
// (pc98::PowerOff) at the next item or idle point, which bounds every run. Nothing else throws, so a shutdown always runs to its end.
class FuzzHost : public pc98::Host {
public:
    FuzzHost(int64_t item_budget, int64_t work_budget, int64_t idle_budget, int64_t frame_budget)
        : item_budget_(item_budget), work_budget_(work_budget), idle_budget_(idle_budget),
          frame_budget_(frame_budget) {}
    pc98::Nanos now() override { return clock_; }
    void spend(pc98::Nanos d) override;
    void wait_until(pc98::Nanos t) override;
    void idle(pc98::Machine& m) override;
    bool open_audio(AudioRender render, void* ctx) override;
    void close_audio() override;

    // Renders n sample frames through the installed renderer (nothing when none is installed).
    void render_audio(int n);
    int64_t items() const { return items_; }
    int64_t idles() const { return idles_; }

private:
    void advance_to(pc98::Nanos t);
    void check_budget();
    int64_t item_budget_, work_budget_, idle_budget_, frame_budget_;
    pc98::Nanos clock_{};
    int64_t items_ = 0, work_ = 0, idles_ = 0;
    AudioRender audio_ = nullptr;
    void* audio_ctx_ = nullptr;
};

// The game folder of this process: a fresh folder under the system's temporary folder, made at
// the first use and removed when the process ends.
const testing_support::GameFolder& game_folder();
// cfg with game_folder() as the machine's game folder.
inline pc98::MachineConfig game_config(pc98::MachineConfig cfg = {}) { return game_folder().config(cfg); }
// For targets that call the player's services themselves instead of running a story: a machine
// on game_folder() without the music driver, and a host without budgets.
inline pc98::MachineConfig quiet_game_config() {
    pc98::MachineConfig cfg;
    cfg.music = false;
    return game_config(cfg);
}
inline std::unique_ptr<FuzzHost> unbounded_host() {
    return std::make_unique<FuzzHost>(INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX);
}
// Writes a file of game_folder().
void write_file(const std::string& name, std::span<const uint8_t> bytes);

// A story pair in one input: two bytes, little-endian, give the length of the label table, which
// follows; the rest is the script. A length beyond the input takes what is there.
struct Pair {
    std::span<const uint8_t> adv, idx;
};
Pair split_pair(const uint8_t* data, size_t size);

// Stops the run with a message when an invariant does not hold (the fuzzer records the input).
[[noreturn]] void fail(const char* what);
inline void check(bool ok, const char* what) {
    if (!ok) fail(what);
}

}  // namespace fuzz
