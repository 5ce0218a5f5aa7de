#include "host/headless_host.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "files/bounded_read.h"
#include "host/png_writer.h"
#include "host/screen_verbs.h"
#include "comforts/state_file.h"
#include "pc98/machine.h"
#include "pc98/mouse_driver.h"

namespace host {

HeadlessHost::HeadlessHost(std::unique_ptr<InputScript> script, std::string shots_dir)
    : script_(std::move(script)), shots_(std::move(shots_dir)) {
    rollback_.attach(comforts_.get());
}

HeadlessHost::~HeadlessHost() { finish_wav(); }

namespace {
void put16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void put32(uint8_t* p, uint32_t v) { put16(p, v & 0xFFFF); put16(p + 2, v >> 16); }

// The 44-byte header of a PCM WAV file: 44.1 kHz, two channels, 16 bits.
std::array<uint8_t, 44> wav_header(uint32_t data_bytes) {
    std::array<uint8_t, 44> h{};
    std::memcpy(&h[0], "RIFF", 4);
    put32(&h[4], 36 + data_bytes);
    std::memcpy(&h[8], "WAVEfmt ", 8);
    put32(&h[16], 16);
    put16(&h[20], 1);           // PCM
    put16(&h[22], 2);           // channels
    put32(&h[24], 44100);       // frames a second
    put32(&h[28], 44100 * 4);   // bytes a second
    put16(&h[32], 4);           // bytes a frame
    put16(&h[34], 16);          // bits a sample
    std::memcpy(&h[36], "data", 4);
    put32(&h[40], data_bytes);
    return h;
}
}  // namespace

void HeadlessHost::write_audio_to(const std::string& path) {
    finish_wav();
    wav_ = std::fopen(path.c_str(), "wb");
    if (!wav_) throw pc98::HostAbort{2, "quen: QUEN_AUDIO_OUT: '" + files::printable(path, 200) + "' cannot be written: " +
                                        std::strerror(errno)};
    wav_bytes_ = 0;
    auto h = wav_header(0);
    std::fwrite(h.data(), 1, h.size(), wav_);
}

void HeadlessHost::finish_wav() {
    if (!wav_) return;
    // A RIFF file cannot say more than 4 GiB; a longer run keeps its first 4 GiB readable.
    auto h = wav_header(uint32_t(std::min<uint64_t>(wav_bytes_, 0xFFFFFFFFu - 36)));
    std::fseek(wav_, 0, SEEK_SET);
    std::fwrite(h.data(), 1, h.size(), wav_);
    std::fclose(wav_);
    wav_ = nullptr;
}

void HeadlessHost::advance_to(pc98::Nanos t) {
    if (t <= clock_) return;
    clock_ = t;
    if (audio_) {
        // Music is rendered in virtual time as it passes, then dropped or written to the WAV
        // file: it must keep pace with the program.
        int64_t want = clock_.ns / 1000 * 441 / 10000;
        static thread_local std::vector<int16_t> buf;
        while (audio_rendered_ < want) {
            int n = int(std::min<int64_t>(want - audio_rendered_, 4096));
            buf.resize(size_t(n) * 2);
            audio_(audio_ctx_, buf.data(), n);
            audio_rendered_ += n;
            if (audio_tap) audio_tap(std::span<const int16_t>(buf.data(), buf.size()));
            if (wav_) {
                // Little-endian samples, as the machine holds them.
                std::fwrite(buf.data(), sizeof(int16_t), buf.size(), wav_);
                wav_bytes_ += buf.size() * sizeof(int16_t);
            }
        }
    }
    if (clock_.ns - last_idle_.ns > kDeadlockFrames * pc98::kFrameNs)
        throw pc98::HostAbort{3, "quen: no idle point for 100000 frames: the program is stuck "
                                 "(headless run stopped)"};
}

void HeadlessHost::pump(pc98::Machine& m) {
    comforts_->pump(m, clock_);
    const pc98::Machine::WorkSinceIdle w = m.work_since_idle();
    if (w.steps <= kMaxStepsWithoutWait && w.opens <= kMaxOpensWithoutWait) return;
    std::string at = m.program() ? m.program()->running_at() : "the program";
    std::string work = w.opens > kMaxOpensWithoutWait ? files::with_commas(w.opens) + " files loaded"
                                                       : files::with_commas(w.steps) + " script items";
    throw pc98::HostAbort{3, "quen: " + at + ": the story never waits for the player (" + work +
                                 " since the last wait): it changes stories or loops without a page end or a "
                                 "choice (headless run stopped)"};
}

void HeadlessHost::spend(pc98::Nanos d) { advance_to(clock_ + d); }
void HeadlessHost::wait_until(pc98::Nanos t) { advance_to(t); }

bool HeadlessHost::open_audio(AudioRender render, void* ctx) {
    audio_ = render;
    audio_ctx_ = ctx;
    audio_rendered_ = clock_.ns / 1000 * 441 / 10000;
    return true;
}

void HeadlessHost::close_audio() {
    audio_ = nullptr;
    audio_ctx_ = nullptr;
}

void HeadlessHost::idle(pc98::Machine& m) {
    // A player never reacts within the same frame: each idle point lets the current frame end.
    last_idle_ = clock_;
    advance_to(pc98::Nanos{(clock_.ns / pc98::kFrameNs + 1) * pc98::kFrameNs});
    m.sync();
    last_idle_ = clock_;
    rollback_.at_idle(m);
    if (reloader_) reloader_->at_idle(m);
    // What the script asked of the screens at the idle point before (a save, a load: that does
    // not return), and the automatic save of a story's start.
    screens_->idle(m, clock_);
    if (clicked_) {
        // The button of an advance that was a plain click, up at the next idle point.
        clicked_ = false;
        mouse_buttons(m, 0);
        return;
    }
    // Skip and auto turn pages before the script goes on; an auto page not yet due holds it.
    // (The history open holds a player's skip and auto, not the script that opened it.)
    const Comforts::Turn turn = comforts_->idle(m, clock_);
    if (turn == Comforts::Turn::Fed || (turn == Comforts::Turn::Hold && !comforts_->history_open())) return;
    if (!step_script(m)) throw pc98::PowerOff{};
    last_idle_ = clock_;
}

bool HeadlessHost::step_script(pc98::Machine& m) { return script_ && script_->step(m, *this); }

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
    std::string err;
    if (!write_screenshot(shots_, file, frame, err)) throw pc98::HostAbort{2, "quen: screenshot: " + err};
}

void HeadlessHost::save_state(pc98::Machine& m, const std::string& file) { script_save_state(m, file, comforts_.get()); }
void HeadlessHost::load_state(pc98::Machine& m, const std::string& file) { script_load_state(m, file, comforts_.get()); }

void HeadlessHost::roll(pc98::Machine& m, bool back) {
    if (back) rollback_.back(m);
    else rollback_.forward(m);
}

void HeadlessHost::comfort_advance(pc98::Machine& m, int frames) {
    if (frames == 0) {
        // At a wait the click goes to the program as any click would.
        if (!comforts_->advance(m)) {
            mouse_buttons(m, 1);
            clicked_ = true;
        }
        return;
    }
    comforts_->advance_at(pc98::Nanos{clock_.ns + int64_t(frames) * pc98::kFrameNs});
}

void HeadlessHost::comfort_skip(pc98::Machine&, bool on, bool all) {
    comforts_->hold_skip(on);
    comforts_->set_skip_all(all);
}

Reloader& HeadlessHost::watch() {
    reloader_ = std::make_unique<Reloader>(rollback_, *comforts_);
    reloader_->notify = [](const std::string& log, const std::string&) { std::fprintf(stderr, "quen: %s\n", log.c_str()); };
    return *reloader_;
}

void HeadlessHost::reload(pc98::Machine& m, const std::string& file) {
    if (!reloader_) ScriptHost::reload(m, file);
    std::string text, why;
    if (!files::read_bounded(file, size_t(64) << 20, text, why))
        throw pc98::HostAbort{2, "quen: reload " + file + ": " + why};
    WatchReader reader;
    for (const WatchMessage& msg : reader.feed(text)) reloader_->deliver(msg);
}

void HeadlessHost::screen_command(pc98::Machine& m, const ScriptCommand& c) {
    script_screen_command(m, c, *screens_, clock_, shots_);
}

void HeadlessHost::mouse_to(pc98::Machine& m, int x, int y) { m.mouse().host_move(x, y); }
void HeadlessHost::mouse_buttons(pc98::Machine& m, int bits) { m.mouse().host_buttons(uint16_t(bits)); }

}  // namespace host
