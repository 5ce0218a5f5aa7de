/*
 * Runs the program on a virtual clock that moves only when the program spends time, waits or goes
 * idle. All clock changes go through advance_to, which also renders the audio due by the new time
 * and stops a run that has gone too long without an idle point. At an idle point the clock moves
 * to the next frame, the machine syncs, and the input script takes one step with this host as its
 * means to act.
 */
#include "host/headless_host.h"

#include <vector>

#include "host/png_writer.h"
#include "pc98/machine.h"
#include "pc98/mouse_driver.h"

namespace host {

HeadlessHost::HeadlessHost(std::unique_ptr<InputScript> script, std::string shots_dir)
    : script_(std::move(script)), shots_(std::move(shots_dir)) {}

void HeadlessHost::advance_to(pc98::Nanos t) {
    if (t <= clock_) return;
    clock_ = t;
    if (audio_) {
        // Music is rendered in virtual time as it passes, then dropped (or written, see the
        // music driver): it must keep pace with the program.
        int64_t want = clock_.ns / 1000 * 441 / 10000;
        static thread_local std::vector<int16_t> buf;
        // One second of clock makes 1,000,000 * 441 / 10000 = 44100 sample frames, rendered here
        // as ten blocks of 4096 and one of 3140.
        while (audio_rendered_ < want) {
            int n = int(std::min<int64_t>(want - audio_rendered_, 4096));
            buf.resize(size_t(n) * 2);
            audio_(audio_ctx_, buf.data(), n);
            audio_rendered_ += n;
        }
    }
    if (clock_.ns - last_idle_.ns > kDeadlockFrames * pc98::kFrameNs)
        throw pc98::HostAbort{3, "quen: no idle point for 100000 frames: the program is stuck "
                                 "(headless run stopped)"};
}

void HeadlessHost::spend(pc98::Nanos d) { advance_to(clock_ + d); }
void HeadlessHost::wait_until(pc98::Nanos t) { advance_to(t); }

bool HeadlessHost::open_audio(AudioRender render, void* ctx) {
    audio_ = render;
    audio_ctx_ = ctx;
    // Counting starts at the present clock, so audio opened late does not first render all the
    // time already gone.
    audio_rendered_ = clock_.ns / 1000 * 441 / 10000;
    return true;
}

void HeadlessHost::idle(pc98::Machine& m) {
    // A player never reacts within the same frame: each idle point lets the current frame end.
    last_idle_ = clock_;
    // On a frame boundary already, a whole further frame passes.
    advance_to(pc98::Nanos{(clock_.ns / pc98::kFrameNs + 1) * pc98::kFrameNs});
    m.sync();
    last_idle_ = clock_;
    if (!script_ || !script_->step(m, *this)) throw pc98::PowerOff{};
    // Frames spent inside the step do not count towards the deadlock limit.
    last_idle_ = clock_;
}

void HeadlessHost::run_frames(pc98::Machine& m, int n) {
    for (int i = 0; i < n; ++i) {
        advance_to(pc98::Nanos{(clock_.ns / pc98::kFrameNs + 1) * pc98::kFrameNs});
        last_idle_ = clock_;
        m.sync();
    }
}

void HeadlessHost::shot(pc98::Machine& m, const std::string& file) {
    pc98::RgbFrame frame;
    m.render(frame);
    std::string path = shots_.empty() ? file : shots_ + "/" + file;
    std::string err;
    if (!write_png(path, frame, err)) throw pc98::HostAbort{2, "quen: screenshot: " + err};
}

void HeadlessHost::mouse_to(pc98::Machine& m, int x, int y) { m.mouse().host_move(x, y); }
void HeadlessHost::mouse_buttons(pc98::Machine& m, int bits) { m.mouse().host_buttons(uint16_t(bits)); }

}  // namespace host
