// Script items interpreted per second with no delays (headless), and the compile time of a story
// of 60,000 bytes.
#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "hw.h"
#include "input/keyboard.h"
#include "input/mouse.h"
#include "pc98/machine.h"
#include "script/interpreter.h"
#include "script/story.h"
#include "story_compiler.h"
#include "support/game_folder.h"
#include "support/headless_player.h"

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

void write(const story::CompiledStory& s, const testing_support::GameFolder& game) {
    game.write(story::adv_name(s.number), s.adv);
    game.write(story::idx_name(s.number), s.idx);
}

void run_items(benchmark::State& state, int chars) {
    testing_support::GameFolder game("story-bench");
    write(story::compile(loop_story(chars), "bench.story").story, game);
    static std::array<uint8_t, 64000> image;
    const int64_t items_per_run = 256 * (chars + 3) + 1;
    pc98::MachineConfig cfg = game.config();
    cfg.music = false;
    testing_support::HeadlessPlayer player(cfg);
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
    ScriptImage = nullptr;
    state.SetItemsProcessed(state.iterations() * items_per_run);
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
