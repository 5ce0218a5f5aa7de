// The headless host: no window, virtual time, deterministic, as fast as the processor allows.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "comforts/comforts.h"
#include "comforts/screens.h"
#include "host/input_script.h"
#include "comforts/reload.h"
#include "comforts/state_slots.h"
#include "pc98/host.h"

namespace host {

class HeadlessHost : public pc98::Host, public ScriptHost {
public:
    // script may be null (the machine is switched off at the first idle point).
    HeadlessHost(std::unique_ptr<InputScript> script, std::string shots_dir);
    ~HeadlessHost() override;
    HeadlessHost(const HeadlessHost&) = delete;
    HeadlessHost& operator=(const HeadlessHost&) = delete;

    pc98::Nanos now() override { return clock_; }
    void spend(pc98::Nanos d) override;
    void wait_until(pc98::Nanos t) override;
    void idle(pc98::Machine& m) override;
    // Screenshots render the screen when they are taken; frames in between are never looked at.
    bool keeps_frames() const override { return false; }
    bool open_audio(AudioRender render, void* ctx) override;
    void close_audio() override;
    pc98::StoryTap* story_tap() override { return comforts_.get(); }
    void file_committing(pc98::Machine& m, const std::string& path, std::vector<uint8_t>& bytes) override {
        comforts_->file_committing(m, path, bytes);
    }

    // The text history, skip and auto, text-out and self-voicing (see comforts.h). Replacing
    // them starts them afresh.
    Comforts& comforts() { return *comforts_; }
    // The player's screens, notices, quick save and load, the automatic saves (see screens.h).
    Screens& screens() { return *screens_; }
    void use_comforts(ComfortSettings s) {
        screens_.reset();
        comforts_ = std::make_unique<Comforts>(std::move(s));
        rollback_.attach(comforts_.get());
        screens_ = std::make_unique<Screens>(*comforts_, &rollback_);
        if (reloader_) watch();
    }
    // The game is watched (QUEN_WATCH): the input script's reload commands bring the messages of
    // its builds (comforts/reload.h), and the notices of reloads go to the error stream.
    Reloader& watch();
    bool watched() const { return reloader_ != nullptr; }
    const std::string& shots_dir() const { return shots_; }

    // Writes everything rendered from now on to path as a 16-bit stereo WAV file (finished when
    // the host goes away). Throws pc98::HostAbort (status 2) when the file cannot be written.
    void write_audio_to(const std::string& path);
    // Sees every block of interleaved stereo samples as it is rendered (for tests).
    std::function<void(std::span<const int16_t>)> audio_tap;

    // ScriptHost
    void run_frames(pc98::Machine& m, int n) override;
    void shot(pc98::Machine& m, const std::string& file) override;
    void mouse_to(pc98::Machine& m, int x, int y) override;
    void mouse_buttons(pc98::Machine& m, int bits) override;
    // Relative names are states of the game (state_path); a refusal stops the run (status 2).
    void save_state(pc98::Machine& m, const std::string& file) override;
    void load_state(pc98::Machine& m, const std::string& file) override;
    void roll(pc98::Machine& m, bool back) override;
    void comfort_advance(pc98::Machine& m, int frames) override;
    void comfort_skip(pc98::Machine& m, bool on, bool all) override;
    void reload(pc98::Machine& m, const std::string& file) override;
    void screen_command(pc98::Machine& m, const ScriptCommand& c) override;

    // Frames without an idle point after which the run is stopped as a deadlock.
    static constexpr int64_t kDeadlockFrames = 100000;
    // A story that changes stories or loops without ever waiting passes little or no time: it
    // is stopped after this much work without an idle point instead.
    static constexpr uint64_t kMaxStepsWithoutWait = 10'000'000;
    static constexpr uint64_t kMaxOpensWithoutWait = 10'000;
    void pump(pc98::Machine& m) override;

protected:
    // What the player does at an idle point: the next step of the input script. false switches
    // the machine off. A host that plays by other means (the proof printer) overrides it.
    virtual bool step_script(pc98::Machine& m);

private:
    void advance_to(pc98::Nanos t);
    std::unique_ptr<InputScript> script_;
    Rollback rollback_;
    std::string shots_;
    pc98::Nanos clock_{};
    pc98::Nanos last_idle_{};
    AudioRender audio_ = nullptr;
    void* audio_ctx_ = nullptr;
    int64_t audio_rendered_ = 0;  // sample frames rendered so far (44.1 kHz)
    std::unique_ptr<Comforts> comforts_ = std::make_unique<Comforts>();
    std::unique_ptr<Reloader> reloader_;
    std::unique_ptr<Screens> screens_ = std::make_unique<Screens>(*comforts_, &rollback_);
    bool clicked_ = false;        // an advance's button is down
    FILE* wav_ = nullptr;
    uint64_t wav_bytes_ = 0;      // sample data written
    void finish_wav();
};

}  // namespace host
