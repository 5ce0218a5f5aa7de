// Glyphs drawn per second through draw_glyph, and the cost of one draw_message_window, on the
// headless machine (virtual time: the retrace wait costs no real time).
#include <benchmark/benchmark.h>

#include <memory>

#include "hw.h"
#include "support/headless_player.h"
#include "text/glyph.h"
#include "text/message_window.h"

namespace {

struct BenchMachine {
    testing_support::HeadlessPlayer player;
    pc98::Machine& m = player.machine();
    BenchMachine() {
        for (int p = 0; p < 4; ++p)
            for (int i = 0; i < pc98::kPlaneBytes; ++i) m.plane(1, p)[i] = uint8_t(i * 7 + p);
    }
};

void BM_DrawGlyph(benchmark::State& state) {
    BenchMachine bm;
    // A page of story text: kana and kanji across the 4 x 30 cells of the window.
    const uint8_t chars[][2] = {{0x82, 0xA0}, {0x8A, 0xBF}, {0x8E, 0x9A}, {0x83, 0x41},
                                {0x81, 0x42}, {0x82, 0x50}, {0x88, 0x9F}, {0x93, 0xFA}};
    int i = 0;
    for (auto _ : state) {
        const int cell = i % 120;
        draw_glyph(chars[i % 8][0], chars[i % 8][1], uint16_t(25610 + 1280 * (cell / 30) + 2 * (cell % 30)));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
    // Emulated machine time per glyph, as the machine charges it (BIOS call, port writes, stores).
    state.counters["machine_us"] = benchmark::Counter(double(bm.player.host().now().ns) / 1000.0 / double(state.iterations()));
}
BENCHMARK(BM_DrawGlyph);

void BM_DrawMessageWindow(benchmark::State& state) {
    BenchMachine bm;
    ShadeMode = uint8_t(state.range(0));
    for (auto _ : state) draw_message_window();
    state.SetItemsProcessed(state.iterations());
    // Emulated machine time per window, the wait for the next retrace included.
    state.counters["machine_us"] = benchmark::Counter(double(bm.player.host().now().ns) / 1000.0 / double(state.iterations()));
}
BENCHMARK(BM_DrawMessageWindow)->Arg(0x00)->Arg(0xFF);

}  // namespace
