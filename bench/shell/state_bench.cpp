// Saved states: their size, and the time to take one, to write and read its file's bytes, and to
// load one back into the running player (with and without music, whose re-seek renders a few
// seconds of the piece unheard). And what the window's run-ahead costs per input, against a state
// taken and restored per input as a rollback would.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "comforts/state_file.h"
#include "host/machine_clock.h"
#include "hw.h"
#include "pc98/music_driver.h"
#include "shell/saved_state.h"
#include "support/headless_player.h"

namespace {

// A player held at a known state, with that state's bytes beside it. With music on and a driver
// present, the state is taken a second time while a piece is playing, so that loading it has music
// to bring back.
struct Rig {
    explicit Rig(bool music) : player(config(music)) {
        state = testing_support::start_with_title_state(player.machine());
        if (music && player->music().presence()) {
            std::ifstream f(std::string(QUEN_BINARY_DIR) + "/game/BGM01.PAI", std::ios::binary);
            std::vector<uint8_t> piece(std::istreambuf_iterator<char>(f), {});
            uint8_t* buf = player->conventional(player->music().buffer(), pc98::MusicDriver::kBufferBytes);
            // The copy stops at the driver's buffer size, so a longer piece is cut rather than
            // written past the end.
            std::copy_n(piece.begin(), std::min<size_t>(piece.size(), pc98::MusicDriver::kBufferBytes), buf);
            player->music().start(0);
            // 56 * 10 = 560 frames run after the start, so the state taken next falls well into
            // the piece, not at its first note.
            static_cast<host::HeadlessHost&>(player.host()).run_frames(player.machine(), 56 * 10);
            state = testing_support::title_state(player.machine());
        }
    }
    static pc98::MachineConfig config(bool music) {
        pc98::MachineConfig cfg;
        cfg.music = music;
        return cfg;
    }
    testing_support::HeadlessPlayer player;
    std::vector<uint8_t> state;
};

// Both rigs are built on the first call, whichever one is asked for, and then kept for all later
// calls. Callers fetch theirs before the timed loop, so the setup stays out of the figures.
Rig& rig(bool music) {
    static Rig quiet(false), loud(true);
    return music ? loud : quiet;
}

void BM_StateTake(benchmark::State& st) {
    Rig& r = rig(false);
    size_t bytes = 0;
    for (auto _ : st) {
        // A fresh writer for each pass: its growth from empty is part of the measured cost, and
        // the size reported is that of one state, not a running sum.
        pc98::StateWriter w;
        r.player->save_machine(w);
        save_player_state(w);
        bytes = w.size();
        benchmark::DoNotOptimize(w.data().data());
    }
    st.counters["state_bytes"] = double(bytes);
}
BENCHMARK(BM_StateTake)->Unit(benchmark::kMicrosecond);

void BM_StateFileEncode(benchmark::State& st) {
    Rig& r = rig(false);
    host::StateFile f;
    f.state = r.state;
    // Made once before the loop, so the time covers the encoding but not the drawing of the
    // thumbnail.
    f.thumbnail = host::thumbnail_of(r.player.machine());
    size_t bytes = 0;
    for (auto _ : st) {
        std::vector<uint8_t> file = host::encode_state_file(f, 1);
        bytes = file.size();
        benchmark::DoNotOptimize(file.data());
    }
    st.counters["file_bytes"] = double(bytes);
}
BENCHMARK(BM_StateFileEncode)->Unit(benchmark::kMicrosecond);

void BM_StateFileDecode(benchmark::State& st) {
    Rig& r = rig(false);
    host::StateFile f;
    f.state = r.state;
    std::vector<uint8_t> file = host::encode_state_file(f, 1);
    std::string why;
    for (auto _ : st) benchmark::DoNotOptimize(host::decode_state_file(file, 1, why));
}
BENCHMARK(BM_StateFileDecode)->Unit(benchmark::kMicrosecond);

// The fingerprint every save, load and slot screen takes of the game's files: the demo, and the
// largest game there can be (every story, picture and music number at the largest size the player
// loads), with picture 255 of 3 GB (sparse: it costs no disk).
void BM_GameFingerprint(benchmark::State& st) {
    std::string dir = std::string(QUEN_BINARY_DIR) + "/game";
    if (st.range(0)) {
        dir = (std::filesystem::temp_directory_path() / ("quen-bench-fingerprint-" + std::to_string(getpid()))).string();
        std::filesystem::create_directories(dir);
        auto put = [&](const char* format, int n, size_t bytes) {
            char name[16];
            std::snprintf(name, sizeof name, format, n);
            std::ofstream(dir + "/" + name, std::ios::binary) << std::string(bytes, char('a' + n % 26));
        };
        for (int n = 0; n < 256; ++n) {
            put("STORY%02d.ADV", n, 64000);
            put("STORY%02d.IDX", n, 2048);
            put("PIC%03d.MI3", n, 64000);
            if (n) put("BGM%02d.PAI", n, 16384);
        }
        std::filesystem::resize_file(dir + "/PIC255.MI3", 3ull << 30);
    }
    for (auto _ : st) benchmark::DoNotOptimize(host::game_fingerprint(dir));
    if (st.range(0)) std::filesystem::remove_all(dir);
}
BENCHMARK(BM_GameFingerprint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void load(benchmark::State& st, bool music) {
    Rig& r = rig(music);
    // Without a driver the loud rig holds only the plain title state, and its time would pass for
    // a load with music.
    if (music && !r.player->music().present()) return st.SkipWithError("no music driver");
    for (auto _ : st) {
        try {
            r.player->restore(r.state);
        } catch (const StateRestored&) {
        }
    }
}
void BM_StateLoad(benchmark::State& st) { load(st, false); }
void BM_StateLoadWithMusic(benchmark::State& st) { load(st, true); }
BENCHMARK(BM_StateLoad)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StateLoadWithMusic)->Unit(benchmark::kMillisecond);

// Per input, as a rollback would go back to the input's moment: the state taken at the wait, and
// restored when the input comes.
void BM_RollbackStatePerInput(benchmark::State& st) {
    Rig& r = rig(false);
    for (auto _ : st) {
        const std::vector<uint8_t> state = testing_support::title_state(r.player.machine());
        try {
            r.player->restore(state);
        } catch (const StateRestored&) {
        }
    }
}
BENCHMARK(BM_RollbackStatePerInput)->Unit(benchmark::kMicrosecond);

// Per input, what the window's run-ahead does instead: at a wait for the player nothing moves, so
// the state before the input is the machine's own; only its clock holds through the wait, takes
// the input's moment and runs ahead to the frame that answers it.
void BM_RunAheadPerInput(benchmark::State& st) {
    host::MachineClock clock(pc98::kFrameNs);
    int64_t wall = 0;
    for (auto _ : st) {
        clock.hold();
        wall += 500'000'000;
        benchmark::DoNotOptimize(clock.at(wall));
        clock.release(wall);
        const int64_t edge = clock.at(wall) + pc98::kFrameNs / 2;
        benchmark::DoNotOptimize(clock.wake_for(edge));
        clock.reached(edge, wall);
        benchmark::DoNotOptimize(clock.at(wall));
    }
}
BENCHMARK(BM_RunAheadPerInput);

}  // namespace
