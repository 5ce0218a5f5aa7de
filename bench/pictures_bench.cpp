// Picture display and conversion. QUEN_BENCH_PHOTO names a photograph (PNG or JPEG) to convert
// and show; without it a made-up picture with smooth colour and grain stands in.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "convert.h"
#include "graphics/picture.h"
#include "hw.h"
#include "pc98/graphics_driver.h"
#include "support/game_folder.h"
#include "support/headless_player.h"

namespace {

quenpic::Image photo() {
    if (const char* p = std::getenv("QUEN_BENCH_PHOTO")) {
        quenpic::Options crop;
        crop.geometry = quenpic::Geometry::Crop;
        return quenpic::arrange(quenpic::read_image(p), crop);
    }
    quenpic::Image im;
    im.width = 640, im.height = 400;
    im.rgba.assign(640 * 400 * 4, 255);
    uint32_t seed = 7;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x) {
            seed = seed * 1103515245u + 12345u;
            int n = int(seed >> 16) % 13 - 6;
            double d = std::hypot(x - 200.0, y - 240.0) / 640;
            uint8_t* o = &im.rgba[(size_t(y) * 640 + size_t(x)) * 4];
            o[0] = uint8_t(std::clamp(int(200 - 150 * d + 40 * std::sin(x / 50.0)) + n, 0, 255));
            o[1] = uint8_t(std::clamp(int(120 + 80 * std::cos(y / 70.0) - 60 * d) + n, 0, 255));
            o[2] = uint8_t(std::clamp(int(60 + 150 * y / 400.0) + n, 0, 255));
        }
    return im;
}

const quenpic::Image& the_photo() {
    static const quenpic::Image im = photo();
    return im;
}

// A headless machine set up as start-up leaves it, in a folder holding PIC001.MI3.
struct Player {
    testing_support::GameFolder game{"bench-pictures"};
    std::unique_ptr<testing_support::HeadlessPlayer> player;
    size_t file_bytes = 0;

    Player() {
        quenpic::Options opt;
        quenpic::Result r = quenpic::convert(the_photo(), opt);
        file_bytes = r.file.size();
        game.write("PIC001.MI3", r.file);
        boot();
    }
    // Virtual time runs on with every store; a fresh machine now and then keeps the headless
    // host's deadlock watch (no idle point for 100,000 frames) from firing.
    void boot() {
        player.reset();
        player = std::make_unique<testing_support::HeadlessPlayer>(game.config());
        pc98::Machine& m = player->machine();
        pc98::FarPtr wa = m.graphics_driver().work_area();
        PaletteArea = pc98::FarPtr{wa.seg, uint16_t(wa.off + pc98::GraphicsDriver::kPaletteOffset)};
        PictureBuffer = *m.dos_alloc(4000);
    }
};

void BM_ShowPicture(benchmark::State& state) {
    Player p;
    int n = 0;
    for (auto _ : state) {
        if (++n % 2000 == 0) {
            state.PauseTiming();
            p.boot();
            state.ResumeTiming();
        }
        show_picture(1);
    }
    state.counters["file_bytes"] = double(p.file_bytes);
}
BENCHMARK(BM_ShowPicture)->Unit(benchmark::kMicrosecond);

// The parts of it: the driver's load, decode and draw, and the back-page copy.
void BM_DriverLoadAndDraw(benchmark::State& state) {
    Player p;
    for (auto _ : state) {
        p.player->machine().graphics_driver().load_picture("PIC001.MI3", PictureBuffer);
        benchmark::DoNotOptimize(p.player->machine().graphics_driver().draw(PictureBuffer));
    }
}
BENCHMARK(BM_DriverLoadAndDraw)->Unit(benchmark::kMicrosecond);

void BM_CopyToBackPage(benchmark::State& state) {
    Player p;
    int n = 0;
    for (auto _ : state) {
        if (++n % 2000 == 0) {
            state.PauseTiming();
            p.boot();
            state.ResumeTiming();
        }
        copy_to_back_page();
    }
}
BENCHMARK(BM_CopyToBackPage)->Unit(benchmark::kMicrosecond);

// Converting a 640 x 400 photograph, from its file when one is given.
void BM_ConvertPhoto(benchmark::State& state) {
    const char* path = std::getenv("QUEN_BENCH_PHOTO");
    for (auto _ : state) {
        quenpic::Options opt;
        quenpic::Image im = the_photo();
        if (path) {
            opt.geometry = quenpic::Geometry::Crop;
            im = quenpic::arrange(quenpic::read_image(path), opt);
        }
        quenpic::Result r = quenpic::convert(im, opt);
        benchmark::DoNotOptimize(r.file.data());
        state.counters["bytes"] = double(r.file.size());
        state.counters["strength"] = r.strength;
    }
}
BENCHMARK(BM_ConvertPhoto)->Unit(benchmark::kMillisecond);

}  // namespace
