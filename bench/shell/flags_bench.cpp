// The cost of the flag file: a save (new file, flush to disk, rename) against a load.
#include <benchmark/benchmark.h>

#include <memory>

#include "host/headless_host.h"
#include "pc98/machine.h"
#include "script/story.h"
#include "shell/flags.h"
#include "support/game_folder.h"

void attach_machine(pc98::Machine* m);

namespace {

struct Player {
    Player() {
        host = std::make_unique<host::HeadlessHost>(nullptr, "");
        m = std::make_unique<pc98::Machine>(*host, game.config());
        attach_machine(m.get());
    }
    ~Player() { attach_machine(nullptr); }
    testing_support::GameFolder game{"flags-bench"};
    std::unique_ptr<host::HeadlessHost> host;
    std::unique_ptr<pc98::Machine> m;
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
