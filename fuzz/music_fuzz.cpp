// The music driver's start on an arbitrary buffer: the SMF reader's promises about what it
// returns, then start, a few rendered blocks, a fade and a second start. One machine and one
// loaded SoundFont serve the whole process.
#include <cstring>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "pc98/music_driver.h"
#include "pc98/music_smf.h"

namespace {

struct Rig {
    fuzz::FuzzHost host{INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX};
    std::unique_ptr<pc98::Machine> m;
    Rig() {
        m = std::make_unique<pc98::Machine>(host, pc98::MachineConfig{});
        if (!m->music().presence()) fuzz::fail("the music driver did not come up");
    }
};

void check_sequence(std::span<const uint8_t> bytes) {
    auto seq = pc98::read_smf(bytes, pc98::MusicDriver::kSampleRate);
    if (!seq) return;
    fuzz::check(seq->loop_frames >= pc98::kMinLoopFrames, "loop shorter than the minimum");
    fuzz::check(seq->notes > 0, "a sequence without notes");
    int64_t last = 0;
    for (const auto& e : seq->events) {
        fuzz::check(e.frame >= last && e.frame <= seq->loop_frames, "event out of order or outside the loop");
        fuzz::check(e.status >= 0x80 && e.status <= 0xEF, "not a channel message");
        fuzz::check(e.data1 < 0x80 && e.data2 < 0x80, "a data byte with bit 7 set");
        last = e.frame;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rig rig;
    pc98::MusicDriver& drv = rig.m->music();
    size_t n = std::min<size_t>(size, pc98::MusicDriver::kBufferBytes);
    check_sequence({data, size});

    uint8_t* buf = rig.m->conventional(drv.buffer(), pc98::MusicDriver::kBufferBytes);
    std::memset(buf, 0, pc98::MusicDriver::kBufferBytes);
    std::memcpy(buf, data, n);
    drv.start(0);
    for (int i = 0; i < 4; ++i) rig.host.render_audio(2048);
    drv.stop(0x01);                      // the shortest fade
    for (int i = 0; i < 2; ++i) rig.host.render_audio(2048);
    drv.start(0);                        // again, from the start
    rig.host.render_audio(1024);
    drv.stop(0);                         // at once
    rig.host.render_audio(1024);
    return 0;
}
