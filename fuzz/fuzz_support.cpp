#include "fuzz/fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pc98/mouse_driver.h"

namespace fuzz {

void FuzzHost::advance_to(pc98::Nanos t) {
    if (t > clock_) clock_ = t;
}

void FuzzHost::check_budget() {
    if (items_ >= item_budget_ || work_ >= work_budget_ || idles_ >= idle_budget_ ||
        clock_.ns / pc98::kFrameNs >= frame_budget_)
        throw pc98::PowerOff{};
}

// The machine's step, one script item, is the one stretch of work that takes 2 us.
constexpr int64_t kItemNs = 2000;

void FuzzHost::spend(pc98::Nanos d) {
    advance_to(clock_ + d);
    ++work_;
    if (d.ns == kItemNs) {
        ++items_;
        check_budget();
    }
}

void FuzzHost::wait_until(pc98::Nanos t) { advance_to(t); }

void FuzzHost::idle(pc98::Machine& m) {
    // As a player, react in the next frame, never within the same one.
    advance_to(pc98::Nanos{(clock_.ns / pc98::kFrameNs + 1) * pc98::kFrameNs});
    m.sync();
    check_budget();
    // Rows that visit every answer of a question (from y 216, 16 apart) over a few questions.
    static constexpr int kRows[] = {224, 296, 240, 312, 256, 280, 344, 232, 328, 360, 272, 248, 392};
    // Three idle points a click: button down, button up, then the pointer moved while nothing
    // is held (a menu takes the entry under the pointer as of the poll before the click, and
    // places the pointer itself when it opens).
    switch (idles_ % 3) {
    case 0: m.mouse().host_buttons(1); break;
    case 1: m.mouse().host_buttons(0); break;
    case 2: m.mouse().host_move(320, kRows[(idles_ / 3) % std::size(kRows)]); break;
    }
    ++idles_;
}

bool FuzzHost::open_audio(AudioRender render, void* ctx) {
    audio_ = render;
    audio_ctx_ = ctx;
    return true;
}

void FuzzHost::close_audio() {
    audio_ = nullptr;
    audio_ctx_ = nullptr;
}

void FuzzHost::render_audio(int n) {
    if (!audio_) return;
    static std::vector<int16_t> buf;
    buf.resize(size_t(n) * 2);
    audio_(audio_ctx_, buf.data(), n);
}

const testing_support::GameFolder& game_folder() {
    static const testing_support::GameFolder folder("fuzz");
    return folder;
}

void write_file(const std::string& name, std::span<const uint8_t> bytes) {
    if (!game_folder().write(name, bytes)) fail("cannot write a file in the game folder");
}

Pair split_pair(const uint8_t* data, size_t size) {
    if (size < 2) return {};
    size_t n = size_t(data[0]) | size_t(data[1]) << 8;
    n = std::min(n, size - 2);
    return Pair{std::span<const uint8_t>(data + 2 + n, size - 2 - n),
                std::span<const uint8_t>(data + 2, n)};
}

void fail(const char* what) {
    std::fprintf(stderr, "fuzz: invariant broken: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

}  // namespace fuzz
