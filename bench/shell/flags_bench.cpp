// The cost of the flag file: a save (new file, flush to disk, rename) against a load.
#include <benchmark/benchmark.h>

#include <memory>

#include "pc98/machine.h"
#include "script/story.h"
#include "shell/flags.h"
#include "support/game_folder.h"
#include "support/headless_player.h"

namespace {

struct Player {
    testing_support::GameFolder game{"flags-bench"};
    testing_support::HeadlessPlayer player{game.config()};
};

void BM_SaveFlags(benchmark::State& state) {
    Player p;
    for (auto _ : state) {
        ++FlagBank[0];
        save_flags();
    }
}
BENCHMARK(BM_SaveFlags)->Unit(benchmark::kMicrosecond);

void BM_LoadFlags(benchmark::State& state) {
    Player p;
    save_flags();
    for (auto _ : state) {
        load_flags();
        benchmark::DoNotOptimize(FlagBank[0]);
    }
}
BENCHMARK(BM_LoadFlags)->Unit(benchmark::kMicrosecond);

}  // namespace
