// The music driver with its renderer on a thread of its own, as an audio device runs it: the
// program starts, replaces and stops pieces while the renderer pulls audio.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "music/music_compiler.h"
#include "pc98/machine.h"
#include "pc98/music_driver.h"

namespace {

class ThreadedAudioHost : public pc98::Host {
public:
    ~ThreadedAudioHost() override { close_audio(); }
    pc98::Nanos now() override { return {}; }
    void wait_until(pc98::Nanos) override {}
    void idle(pc98::Machine&) override { throw pc98::PowerOff{}; }
    bool open_audio(AudioRender render, void* ctx) override {
        run_ = true;
        thread_ = std::thread([=, this] {
            int16_t buf[2 * 512];
            while (run_) {
                {
                    std::lock_guard<std::mutex> g(lock_);
                    render(ctx, buf, 512);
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
    std::atomic<long> blocks{0};

private:
    std::mutex lock_;
    std::atomic<bool> run_{false};
    std::thread thread_;
};

TEST(MusicDriverThreads, StartAndStopWhileTheRendererRuns) {
    ThreadedAudioHost host;
    pc98::Machine m(host);
    pc98::MusicDriver& d = m.music();
    ASSERT_EQ(d.presence(), 1);
    auto a = music::compile_music("tempo 200\npart a channel 1\nl16 (c d e f g a b >c<)4 |\n");
    auto b = music::compile_music("tempo 90\npart a channel 2 program 48\n[ceg]1 |\n");
    uint8_t* buf = m.conventional(d.buffer(), pc98::MusicDriver::kBufferBytes);
    for (int i = 0; i < 200; ++i) {
        const auto& piece = i % 3 ? a : b;
        std::fill(buf, buf + pc98::MusicDriver::kBufferBytes, uint8_t(0));
        // Every few rounds a cut file, as a short read would leave it.
        std::copy(piece.begin(), piece.begin() + long(i % 5 ? piece.size() : piece.size() / 2), buf);
        d.start(0);
        if (i % 4 == 0) d.stop(uint8_t(i % 32));
        long seen = host.blocks;
        while (host.blocks < seen + 2) std::this_thread::yield();
    }
    d.stop(0x10);
    EXPECT_GE(host.blocks, 400);  // each round waited for two blocks
}

}  // namespace
