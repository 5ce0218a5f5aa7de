// Script items interpreted per second with no delays (headless), and the compile time of a story
// of 60,000 bytes.
#include <benchmark/benchmark.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/headless_host.h"
#include "hw.h"
#include "input/keyboard.h"
#include "input/mouse.h"
#include "pc98/machine.h"
#include "script/interpreter.h"
#include "script/story.h"
#include "story_compiler.h"

namespace {

const char* kKana[] = {"あ", "い", "う", "え", "お", "か", "き", "く", "け", "こ"};

std::string text(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += kKana[i % 10];
    return s + "\n";
}

// A story of 256 rounds; each round is 100 characters (no page end: the window style command
// starts the next round in a fresh window), a flag operation and a branch.
std::string loop_story(int chars) {
    return "@story_number 1\n*loop\n" + text(chars) +
           "@window_style dark\n@flag 1 add 1\n@branch 1 ne 0 loop\n@end\n";
}

void write(const story::CompiledStory& s, const std::filesystem::path& dir) {
    std::ofstream(dir / story::adv_name(s.number), std::ios::binary)
        .write(reinterpret_cast<const char*>(s.adv.data()), std::streamsize(s.adv.size()));
    std::ofstream(dir / story::idx_name(s.number), std::ios::binary)
        .write(reinterpret_cast<const char*>(s.idx.data()), std::streamsize(s.idx.size()));
}

void run_items(benchmark::State& state, int chars) {
    auto dir = std::filesystem::temp_directory_path() / "quen_story_bench";
    std::filesystem::create_directories(dir);
    auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    write(story::compile(loop_story(chars), "bench.story").story, dir);
    static std::array<uint8_t, 64000> image;
    const int64_t items_per_run = 256 * (chars + 3) + 1;
    host::HeadlessHost host(nullptr, "");
    pc98::MachineConfig cfg;
    cfg.music = false;
    pc98::Machine m(host, cfg);
    attach_machine(&m);
    reset_player_state();
    install_keyboard_hook();
    mouse_reset();
    ScriptImage = image.data();
    for (auto _ : state) {
        FlagBank[1] = 0;
        load_story(1);
        ScriptPos = 0;
        run_script();
    }
    remove_keyboard_hook();
    attach_machine(nullptr);
    ScriptImage = nullptr;
    state.SetItemsProcessed(state.iterations() * items_per_run);
    std::filesystem::current_path(old);
}

void BM_InterpretText(benchmark::State& state) { run_items(state, 100); }
BENCHMARK(BM_InterpretText)->Unit(benchmark::kMillisecond);

void BM_InterpretCommands(benchmark::State& state) { run_items(state, 0); }
BENCHMARK(BM_InterpretCommands)->Unit(benchmark::kMicrosecond);

// About 60,000 bytes of script: pages of text with a command between lines.
// Argument 0: the set layout (the default); 1: the exact layout, which places no text.
void BM_CompileStory60000(benchmark::State& state) {
    std::string src = state.range(0) ? "@story_number 1\n@layout exact\n" : "@story_number 1\n";
    size_t bytes = 0;
    int n = 0;
    while (bytes < 59900) {
        src += "*l" + std::to_string(n) + "\n" + text(30);
        src += "@flag " + std::to_string(n % 256) + " add 1\n@branch 1 eq 3 l0\n";
        bytes += 60 + 5 + 7;
        if (++n % 4 == 0) src += "@page\n", bytes += 2;
    }
    src += "@end\n";
    size_t out = 0;
    for (auto _ : state) {
        auto r = story::compile(src, "bench.story");
        out = r.story.adv.size();
        benchmark::DoNotOptimize(r);
    }
    state.counters["script_bytes"] = double(out);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out));
}
BENCHMARK(BM_CompileStory60000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
