// The music driver: CPU time per second of music, time from play_bgm to the first sample, and
// the memory a loaded SoundFont takes. QUEN_BENCH_WAV=DIR also writes a minute of each demo piece
// there as a WAV file, to listen to or to measure.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "hw.h"
#include "music/music_compiler.h"
#include "pc98/limiter.h"
#include "pc98/music_driver.h"
#include "sound/bgm.h"
#include "support/game_folder.h"
#include "support/headless_player.h"

namespace {

std::vector<uint8_t> demo_piece(int n) {
    char name[64];
    std::snprintf(name, sizeof name, "%s/game/music/bgm%02d.txt", QUEN_SOURCE_DIR, n);
    std::ifstream in(name);
    std::stringstream s;
    s << in.rdbuf();
    return music::compile_music(s.str());
}

struct Rig {
    explicit Rig(pc98::MachineConfig cfg = {}) : player(cfg) {}
    testing_support::HeadlessPlayer player;
    pc98::Machine& m = player.machine();
    host::HeadlessHost& host = static_cast<host::HeadlessHost&>(player.host());  // the default one
    pc98::MusicDriver& drv() { return m.music(); }
    void load(const std::vector<uint8_t>& b) {
        uint8_t* buf = m.conventional(drv().buffer(), pc98::MusicDriver::kBufferBytes);
        std::copy(b.begin(), b.end(), buf);
    }
};

// One iteration renders one second of the piece; the second argument 0 leaves out the output
// stage (gain and limiter), to show its cost.
void BM_RenderSecondOfMusic(benchmark::State& state) {
    pc98::MachineConfig cfg;
    cfg.music_output_stage = state.range(1) != 0;
    Rig r(cfg);
    if (r.drv().presence() != 1) return state.SkipWithError("no music driver");
    r.load(demo_piece(int(state.range(0))));
    r.drv().start(0);
    std::vector<int16_t> buf(2 * 441);
    for (auto _ : state)
        for (int i = 0; i < 100; ++i) pc98::MusicDriver::render(&r.drv(), buf.data(), 441);
    state.SetLabel("BGM0" + std::to_string(state.range(0)) + (state.range(1) ? "" : " without the limiter"));
}
BENCHMARK(BM_RenderSecondOfMusic)->ArgsProduct({{1, 2, 3, 4}, {1, 0}})->Unit(benchmark::kMillisecond);

// The limiter alone: one iteration is a second of loud stereo noise, in blocks of 512 frames.
void BM_PeakLimiterSecond(benchmark::State& state) {
    pc98::PeakLimiter lim(pc98::MusicDriver::kSampleRate);
    std::vector<float> l(512), r(512);
    uint32_t x = 1;
    for (size_t i = 0; i < l.size(); ++i) {
        x = x * 1664525 + 1013904223;
        l[i] = float(int32_t(x)) / 1.0e9f;
        r[i] = -l[i] * 0.7f;
    }
    std::vector<int16_t> out(2 * 512);
    for (auto _ : state)
        for (int b = 0; b < pc98::MusicDriver::kSampleRate / 512; ++b) lim.process(l.data(), r.data(), out.data(), 512);
    benchmark::DoNotOptimize(out.data());
}
BENCHMARK(BM_PeakLimiterSecond)->Unit(benchmark::kMicrosecond);

// play_bgm reads the file and starts it; the host then renders in blocks of 256 frames (a short
// SDL buffer) until a sample is not zero.
void BM_PlayBgmToFirstSample(benchmark::State& state) {
    testing_support::GameFolder game("bench-music");
    game.write("BGM01.PAI", demo_piece(1));
    Rig r(game.config());
    detect_music_driver();
    get_music_buffer();
    std::vector<int16_t> buf(2 * 256);
    int64_t frames = 0;
    for (auto _ : state) {
        play_bgm(1);
        for (bool heard = false; !heard;) {
            pc98::MusicDriver::render(&r.drv(), buf.data(), 256);
            for (int i = 0; i < 512 && !heard; ++i) {
                heard = buf[size_t(i)] != 0;
                if (!heard && i % 2) ++frames;
            }
        }
        state.PauseTiming();
        play_bgm(0);
        for (int i = 0; i < 100; ++i) pc98::MusicDriver::render(&r.drv(), buf.data(), 256);
        state.ResumeTiming();
    }
    state.counters["frames_before_sound"] = benchmark::Counter(double(frames) / double(state.iterations()));
}
BENCHMARK(BM_PlayBgmToFirstSample)->Unit(benchmark::kMicrosecond);

size_t heap_bytes() {
    struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

// The first probe brings the driver up: synthesizer, SoundFont, audio output. heap_MiB is what
// the driver holds once up.
void BM_ProbeLoadsSoundFont(benchmark::State& state) {
    double heap = 0;
    for (auto _ : state) {
        Rig r;
        size_t before = heap_bytes();
        if (r.drv().presence() != 1) return state.SkipWithError("no music driver");
        heap += double(heap_bytes() - before);
    }
    state.counters["heap_MiB"] = benchmark::Counter(heap / 1048576 / double(state.iterations()));
}
BENCHMARK(BM_ProbeLoadsSoundFont)->Unit(benchmark::kMillisecond);

// Not a measurement: renders a minute of each demo piece, with a stop and its fade at the end.
const bool kWavs = [] {
    const char* dir = std::getenv("QUEN_BENCH_WAV");
    if (!dir) return false;
    for (int n = 1; n <= 4; ++n) {
        Rig r;
        r.host.write_audio_to(std::string(dir) + "/bgm0" + std::to_string(n) + ".wav");
        if (r.drv().presence() != 1) return false;
        r.load(demo_piece(n));
        r.drv().start(0);
        r.host.wait_until(pc98::Nanos{60'000'000'000});
        r.drv().stop(0x10);
        r.host.wait_until(pc98::Nanos{61'000'000'000});
    }
    return true;
}();

}  // namespace
