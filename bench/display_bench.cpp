// The cost of the display path and of virtual time in the headless host.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>

#include "graphics/display.h"
#include "hw.h"
#include "input/mouse.h"
#include "pc98/machine.h"
#include "pc98/mouse_driver.h"
#include "support/headless_player.h"

namespace {

// A headless machine whose input script keeps it going for a long time (one idle point per
// command), attached for the player's code.
pc98::MachineConfig without_music() {
    pc98::MachineConfig cfg;
    cfg.music = false;
    return cfg;
}

std::string long_script() {
    std::string script;
    for (int i = 0; i < 200000; ++i) script += "frames 0\n";
    return script;
}

struct Rig {
    testing_support::HeadlessPlayer player{without_music(), testing_support::headless_host(long_script())};
    pc98::Machine* m = &player.machine();
    Rig() {
        std::mt19937 rng(1);
        for (int pg = 0; pg < 2; ++pg)
            for (int p = 0; p < 4; ++p)
                for (int i = 0; i < pc98::kPlaneBytes; ++i) m->plane(pg, p)[i] = uint8_t(rng());
        m->bios_graphics_start();
    }
};

// One changed frame to RGB: the planes to colour indices, the pointer overlay, the palette.
void BM_RenderChangedFrame(benchmark::State& state) {
    Rig r;
    bool pointer = state.range(0) != 0;
    if (pointer) {
        mouse_reset();
        mouse_set_arrow();
        mouse_show();
    }
    pc98::RgbFrame frame;
    uint8_t v = 0;
    for (auto _ : state) {
        r.m->plane(0, 0)[1234] = ++v;
        r.m->render(frame);
        benchmark::DoNotOptimize(frame.px.data());
    }
    state.SetLabel(pointer ? "pointer shown" : "no pointer");
}
BENCHMARK(BM_RenderChangedFrame)->Arg(0)->Arg(1);

// A program waiting in wait_frames: retraces passing in virtual time, nothing changed.
void BM_HeadlessWaitFrames(benchmark::State& state) {
    Rig r;
    int64_t frames = 0;
    int64_t first = r.m->frame_count().n;
    for (auto _ : state) {
        wait_frames(1000);
        frames += 1000;
        // An idle point now and then, as a program that waits for the player has.
        mouse_poll();
        mouse_poll();
    }
    // Each idle point lets the current frame end as well.
    frames = r.m->frame_count().n - first;
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HeadlessWaitFrames);

// A program that draws a byte every frame (the headless host keeps no frames, so none is rendered).
void BM_HeadlessChangedFrames(benchmark::State& state) {
    Rig r;
    int64_t frames = 0;
    uint8_t v = 0;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            poke(plane_blue, 4000, ++v);
            wait_frames(1);
        }
        frames += 100;
        mouse_poll();
        mouse_poll();
    }
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HeadlessChangedFrames);

// A program waiting for the player: each idle point lets one frame pass.
void BM_HeadlessIdleFrames(benchmark::State& state) {
    Rig r;
    mouse_reset();
    int64_t frames = 0;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) mouse_poll();
        frames += 100;
    }
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HeadlessIdleFrames)->Iterations(1000);

}  // namespace
