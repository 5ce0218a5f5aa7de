// Soak: 100,000 page turns and answers in a story that loops for ever (half a page and a page
// break, a full page, a question whose two answers both lead back to the start, each counting
// itself in a flag on the way), played by a host that clicks at every idle point. Reported per block of 10,000
// clicks: the wall time, the heap in use and the resident set. Flat figures from the first block
// to the last show that nothing piles up or slows down.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hw.h"
#include "input/keyboard.h"
#include "input/mouse.h"
#include "pc98/mouse_driver.h"
#include "script/interpreter.h"
#include "script/story.h"
#include "support/game_folder.h"

namespace {

constexpr int64_t kClicks = 100000;
constexpr int64_t kBlock = 10000;

struct Block {
    double seconds;
    size_t heap_bytes;
    long rss_kb;
};

long rss_kb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Clicks the left button, with the pointer on the first answer for one pass of the loop and on
// the second for the next; switches the machine off after kClicks clicks.
class SoakHost : public pc98::Host {
public:
    pc98::Nanos now() override { return clock_; }
    void spend(pc98::Nanos d) override { clock_ = clock_ + d; }
    void wait_until(pc98::Nanos t) override {
        if (t > clock_) clock_ = t;
    }
    void idle(pc98::Machine& m) override {
        clock_ = pc98::Nanos{(clock_.ns / pc98::kFrameNs + 1) * pc98::kFrameNs};
        m.sync();
        // Each answer counts itself in a flag of its own (8 or 9) on its way back to the start.
        for (int a = 0; a < 2; ++a) {
            answers[a] += uint8_t(FlagBank[8 + a] - seen_[a]);
            seen_[a] = FlagBank[8 + a];
        }
        // Three idle points a click: button down, button up, then the pointer moved while
        // nothing is held (a menu takes the entry under the pointer as of the poll before the
        // click, and places the pointer itself when it opens).
        switch (phase_) {
        case 0:
            if (clicks_ % kBlock == 0) mark();
            if (clicks_ == kClicks) throw pc98::PowerOff{};
            m.mouse().host_buttons(1);
            ++clicks_;
            break;
        case 1: m.mouse().host_buttons(0); break;
        case 2: m.mouse().host_move(512, (clicks_ / 3) % 2 ? 240 : 224); break;  // answer 1 or 2
        }
        phase_ = (phase_ + 1) % 3;
    }
    void mark() {
        auto t = std::chrono::steady_clock::now();
        blocks.push_back({std::chrono::duration<double>(t - last_).count(), mallinfo2().uordblks, rss_kb()});
        last_ = t;
    }
    std::vector<Block> blocks;
    int64_t clicks_ = 0;
    int64_t answers[2] = {0, 0};

private:
    uint8_t seen_[2] = {0, 0};
    pc98::Nanos clock_{};
    int phase_ = 0;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// Story characters are stored with the displacements of the story format.
void put_text(std::vector<uint8_t>& s, int n) {
    for (int i = 0; i < n; ++i) {
        uint16_t code = uint16_t(0x82A0 + i % 80);  // hiragana
        s.push_back(uint8_t((code >> 8) - 0x80));
        s.push_back(uint8_t((code & 0xFF) - 0x20));
    }
}

void write_loop_story(const testing_support::GameFolder& game) {
    std::vector<uint8_t> s;
    put_text(s, 60);
    s.insert(s.end(), {0xFF, 0xFF});                 // page break
    put_text(s, 120);                                // a full page: the page-end wait
    s.insert(s.end(), {0x22, 0x06, 2,                // choice of two answers, plain Shift-JIS
                       0x82, 0xCD, 0x82, 0xA2, 0xFF, 0xFF,
                       0x82, 0xA2, 0x82, 0xA2, 0x82, 0xA6, 0xFF, 0xFF,
                       0x01, 0x00, 0x02, 0x00});     // labels 1 and 2
    size_t label1 = s.size();
    s.insert(s.end(), {0x22, 0x04, 8, 7, 1,          // flag 8 += 1
                       0x22, 0x01, 0x00, 0x00});     // jump to label 0
    size_t label2 = s.size();
    s.insert(s.end(), {0x22, 0x04, 9, 7, 1,          // flag 9 += 1
                       0x22, 0x01, 0x00, 0x00});
    std::vector<uint8_t> idx(2048, 0);
    idx[2] = uint8_t(label1);
    idx[3] = uint8_t(label1 >> 8);
    idx[4] = uint8_t(label2);
    idx[5] = uint8_t(label2 >> 8);
    game.write("STORY01.ADV", s);
    game.write("STORY01.IDX", idx);
}

void BM_Soak(benchmark::State& state) {
    testing_support::GameFolder game("soak");
    write_loop_story(game);
    static uint8_t image[64000];
    for (auto _ : state) {
        SoakHost host;
        pc98::MachineConfig cfg = game.config();
        cfg.music = false;
        pc98::Machine m(host, cfg);
        attach_machine(&m);
        reset_player_state();
        probe_caps_lock();
        install_keyboard_hook();
        mouse_reset();
        ScriptImage = image;
        int64_t stalled = 0;
        try {
            // As the play loop: run the story again whenever it ends.
            while (true) {
                int64_t before = host.clicks_;
                load_story(1);
                ScriptPos = 0;
                run_script();
                if (host.clicks_ == before && ++stalled > 10) break;
            }
        } catch (const pc98::PowerOff&) {
        }
        remove_keyboard_hook();
        ScriptImage = nullptr;
        attach_machine(nullptr);
        if (host.clicks_ < kClicks) {
            state.SkipWithError("the story does not take clicks (story engine or choice menu missing)");
            break;
        }
        const auto& b = host.blocks;  // b[0] is the start, b[k] the end of block k
        for (size_t k = 1; k < b.size(); ++k)
            std::fprintf(stderr, "clicks %6lld-%6lld: %7.1f ms, heap %8zu bytes, RSS %6ld KiB\n",
                         (long long)((k - 1) * kBlock), (long long)(k * kBlock), b[k].seconds * 1e3,
                         b[k].heap_bytes, b[k].rss_kb);
        state.counters["answers_1"] = double(host.answers[0]);
        state.counters["answers_2"] = double(host.answers[1]);
        state.counters["ms_first_10k"] = b[1].seconds * 1e3;
        state.counters["ms_last_10k"] = b.back().seconds * 1e3;
        state.counters["heap_kb_after_10k"] = double(b[1].heap_bytes) / 1024;
        state.counters["heap_kb_end"] = double(b.back().heap_bytes) / 1024;
        state.counters["rss_kb_after_10k"] = double(b[1].rss_kb);
        state.counters["rss_kb_end"] = double(b.back().rss_kb);
    }
}
BENCHMARK(BM_Soak)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
