// The route explorer on the whole demo game: CPU time, peak memory and how much it played.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>

#include "explorer.h"

namespace {

void BM_ExploreDemo(benchmark::State& state) {
    explore::Options o;
    o.game_dir = std::string(QUEN_BUILD_DIR) + "/game";
    o.thumbnails = state.range(0) != 0;
    o.ignore_dead_flags = state.range(1) != 0;
    explore::Report r;
    for (auto _ : state) r = explore::explore(o);
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    state.counters["plays"] = double(r.runs);
    state.counters["situations"] = double(r.states);
    state.counters["flag_states"] = double(r.flag_states);
    state.counters["stories_played"] = double(r.explorations);
    state.counters["peak_MiB"] = double(u.ru_maxrss) / 1024.0;
}
// Without pictures (the text report), without and with flags overwritten before they are read
// splitting situations, and with the pictures of the web report.
BENCHMARK(BM_ExploreDemo)
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->ArgNames({"pictures", "ignore_dead_flags"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
