// The music driver with its renderer on a thread of its own, as an audio device runs it: the
// program starts, replaces and stops pieces while the renderer pulls audio. The test command also
// runs these tests under ThreadSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/sdl_host.h"
#include "music/music_compiler.h"
#include "pc98/machine.h"
#include "pc98/music_driver.h"

namespace {

constexpr int kRate = pc98::MusicDriver::kSampleRate;
constexpr int kBlock = 512;

// Strings that hold for the whole bar: loud at every frame until something stops them.
const char* kHold = "tempo 120\npart a channel 1 program 48\nv60 q100 o4 [ceg]1 |\n";

class ThreadedAudioHost : public pc98::Host {
public:
    explicit ThreadedAudioHost(bool keep = false) : keep_(keep) {}
    ~ThreadedAudioHost() override { close_audio(); }
    pc98::Nanos now() override { return {}; }
    void wait_until(pc98::Nanos) override {}
    void idle(pc98::Machine&) override { throw pc98::PowerOff{}; }
    bool open_audio(AudioRender render, void* ctx) override {
        run_ = true;
        thread_ = std::thread([=, this] {
            int16_t buf[2 * kBlock];
            while (run_) {
                {
                    std::lock_guard<std::mutex> g(lock_);
                    render(ctx, buf, kBlock);
                    if (keep_) kept_.insert(kept_.end(), buf, buf + 2 * kBlock);
                    ++blocks;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));  // a device waits between buffers
            }
        });
        return true;
    }
    void close_audio() override {
        run_ = false;
        if (thread_.joinable()) thread_.join();
    }
    void lock_audio() override { lock_.lock(); }
    void unlock_audio() override { lock_.unlock(); }

    // Frames rendered so far, and waiting on the program's side until there are at least n.
    long frames() const { return blocks * kBlock; }
    void wait_for_frames(long n) const {
        while (frames() < n) std::this_thread::yield();
    }
    // Everything rendered so far (interleaved stereo), when the host was made to keep it.
    std::vector<int16_t> kept() {
        std::lock_guard<std::mutex> g(lock_);
        return kept_;
    }
    std::atomic<long> blocks{0};

private:
    const bool keep_;
    std::vector<int16_t> kept_;  // under lock_
    std::mutex lock_;
    std::atomic<bool> run_{false};
    std::thread thread_;
};

void load(pc98::Machine& m, const std::vector<uint8_t>& piece, size_t bytes) {
    uint8_t* buf = m.conventional(m.music().buffer(), pc98::MusicDriver::kBufferBytes);
    std::fill(buf, buf + pc98::MusicDriver::kBufferBytes, uint8_t(0));
    std::copy(piece.begin(), piece.begin() + long(std::min(bytes, piece.size())), buf);
}

double rms(const std::vector<int16_t>& s, long from_frame, long to_frame) {
    double sum = 0;
    long n = 0;
    for (long i = 2 * std::max(0L, from_frame); i < 2 * to_frame && i < long(s.size()); ++i, ++n)
        sum += double(s[size_t(i)]) * s[size_t(i)];
    return n ? std::sqrt(sum / double(n)) : 0;
}

// A renderer thread that keeps what it renders, and the driver brought up over it.
class MusicDriverThreadsRecorded : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(d.presence(), 1); }
    ThreadedAudioHost host{true};
    pc98::Machine m{host};
    pc98::MusicDriver& d = m.music();
    const std::vector<uint8_t> hold = music::compile_music(kHold);
};

// With the whole SoundFont loaded, and with the samples of each piece's presets loaded (and the
// last piece's let go) as it starts, while the renderer plays the piece before.
TEST(MusicDriverThreads, StartAndStopWhileTheRendererRuns) {
    for (bool on_demand : {false, true}) {
        SCOPED_TRACE(on_demand ? "samples on demand" : "the whole SoundFont");
        ThreadedAudioHost host;
        pc98::MachineConfig cfg;
        cfg.music_samples_on_demand = on_demand;
        pc98::Machine m(host, cfg);
        pc98::MusicDriver& d = m.music();
        ASSERT_EQ(d.presence(), 1);
        auto a = music::compile_music("tempo 200\npart a channel 1\nl16 (c d e f g a b >c<)4 |\n");
        auto b = music::compile_music("tempo 90\npart a channel 2 program 48\n[ceg]1 |\n");
        for (int i = 0; i < 200; ++i) {
            const auto& piece = i % 3 ? a : b;
            // Every few rounds a cut file, as a short read would leave it.
            load(m, piece, i % 5 ? piece.size() : piece.size() / 2);
            d.start(0);
            if (i % 4 == 0) d.stop(uint8_t(i % 32));
            long seen = host.blocks;
            while (host.blocks < seen + 2) std::this_thread::yield();
        }
        d.stop(0x10);
        EXPECT_GE(host.blocks, 400);  // each round waited for two blocks
    }
}

// A stop while the renderer runs: the piece fades for AL/64 seconds (a hundredth at least) from
// the next block on, then every frame is exactly 0 however long the renderer goes on. The program
// sets the fade while the renderer reads it; set outside the audio lock, it would show here as
// sound past the fade or a fade cut short.
TEST_F(MusicDriverThreadsRecorded, AStopFadesToExactSilenceWhileTheRendererRuns) {
    for (uint8_t al : {uint8_t(0x00), uint8_t(0x03), uint8_t(0x10), uint8_t(0x40)}) {
        SCOPED_TRACE(int(al));
        load(m, hold, hold.size());
        d.start(0);
        host.wait_for_frames(host.frames() + kRate / 2);
        const long before = host.frames();
        d.stop(al);
        const long after = host.frames();
        const long fade = std::max<long>(kRate / 100, long(al) * kRate / 64);
        host.wait_for_frames(after + fade + kRate / 4);
        const std::vector<int16_t> s = host.kept();
        EXPECT_GT(rms(s, before - kRate / 10, before), 300.0);  // it sounded up to the stop
        if (al >= 0x10) {
            // A fade, not a cut, and one that lasts: still a quarter as loud three quarters in.
            EXPECT_GT(rms(s, after, after + kRate / 50), 1000.0);
            EXPECT_GT(rms(s, after + fade * 3 / 4 - kRate / 100, after + fade * 3 / 4), 300.0);
        }
        const auto quiet = s.begin() + 2 * (after + fade);
        const auto loud = std::find_if(quiet, s.end(), [](int16_t v) { return v != 0; });
        EXPECT_EQ(loud, s.end()) << "sound " << (loud - quiet) / 2 << " frames after the fade";
        EXPECT_FALSE(d.playing());
    }
}

// A start during a long fade shortens the fade to a hundredth of a second, the time a new piece
// waits for the old one; with nothing to play in the buffer, silence follows.
TEST_F(MusicDriverThreadsRecorded, AStartDuringALongFadeEndsItWithinAHundredth) {
    const auto empty = std::vector<uint8_t>{'M', 'T', 'h', 'd'};  // nothing to play
    load(m, hold, hold.size());
    d.start(0);
    host.wait_for_frames(kRate / 2);
    d.stop(0x40);  // a whole second of fade, cut short by the start below
    host.wait_for_frames(host.frames() + kRate / 10);
    load(m, empty, empty.size());
    d.start(0);
    const long after = host.frames();
    host.wait_for_frames(after + kRate / 100 + kRate / 4);
    const std::vector<int16_t> s = host.kept();
    const auto quiet = s.begin() + 2 * (after + kRate / 100);
    EXPECT_EQ(std::find_if(quiet, s.end(), [](int16_t v) { return v != 0; }), s.end());
    EXPECT_TRUE(d.playing());
}

struct DummyDrivers {
    DummyDrivers() {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
    }
    ~DummyDrivers() {
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_VIDEODRIVER");
    }
};

// The SDL host's own audio device (SDL's dummy driver: a thread that pulls in real time) and its
// device lock around the program's calls. What it checks is mainly the ThreadSanitizer run's.
TEST(MusicDriverThreads, TheSdlAudioDeviceRendersUnderItsLock) {
    DummyDrivers dummy;
    auto host = host::make_sdl_host(nullptr, "");
    pc98::Machine m(*host);
    pc98::MusicDriver& d = m.music();
    ASSERT_EQ(d.presence(), 1) << d.absent_reason();
    const auto hold = music::compile_music(kHold);
    for (int i = 0; i < 20; ++i) {
        load(m, hold, hold.size());
        d.start(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (i % 3 == 0) d.stop(uint8_t(i));
    }
    d.stop(0x10);
    EXPECT_EQ(d.start_calls(), 20);
    EXPECT_FALSE(d.playing());
}

// Alt+L while the window host loads the SoundFont behind the program: a state's music loaded into
// the driver and saved again while the loader thread brings the synthesizer up and opens SDL's
// audio device, then played. What it checks is mainly the ThreadSanitizer run's; the piece that
// plays afterwards is the state's, not the one started before the load.
TEST(MusicDriverThreads, AStateLoadedWhileTheWindowHostLoadsTheSoundFont) {
    DummyDrivers dummy;
    const auto hold = music::compile_music(kHold);
    const auto scale = music::compile_music("tempo 120\npart a channel 1 program 0\nv100 q60 o4 c8 d8 e8 f8 g8 f8 e8 d8 |\n");
    std::vector<uint8_t> state;
    {
        auto host = host::make_sdl_host(nullptr, "");
        pc98::Machine m(*host);
        ASSERT_EQ(m.music().presence(), 1) << m.music().absent_reason();
        m.music().finish_loading();
        load(m, hold, hold.size());
        m.music().start(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pc98::StateWriter w;
        m.music().save(w);
        state = w.data();
    }
    for (int i = 0; i < 3; ++i) {
        auto host = host::make_sdl_host(nullptr, "");
        pc98::Machine m(*host);
        // The window is open and takes its events while the load goes on, as at the title.
        m.bios_graphics_start();
        m.bios_graphics_mode(0xC0);
        ASSERT_EQ(m.music().presence(), 1);
        load(m, scale, scale.size());
        m.music().start(0);  // the title's music
        pc98::StateReader r(state);
        m.music().load(r);
        pc98::StateWriter meanwhile;
        m.music().save(meanwhile);
        for (int k = 0; k < 20; ++k) {
            m.sync();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        m.music().finish_loading();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        pc98::StateWriter after;
        m.music().save(after);
        EXPECT_TRUE(m.music().playing());
        // The state's piece (its events make the state as long as the state), not the scale's.
        EXPECT_EQ(after.size(), state.size());
        EXPECT_EQ(meanwhile.size(), state.size());
    }
}

}  // namespace
