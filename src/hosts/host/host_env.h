// Chooses and sets up the host and the machine from the environment:
// QUEN_VIDEO=headless, QUEN_INPUT=FILE, QUEN_SHOTS=DIR, QUEN_MOUSE=none, QUEN_MUSIC=none,
// QUEN_SOUNDFONT=FILE, QUEN_MUSIC_GAIN=DB (the music louder or softer), QUEN_AUDIO_OUT=FILE
// (headless: the rendered music as a WAV file), QUEN_GAME=DIR (the game folder; FLAG.DAT under
// $XDG_DATA_HOME/quen/ when DIR takes none), and the additions of comforts.h: QUEN_TEXT_OUT=FILE|-,
// QUEN_AUTO=on, QUEN_AUTO_DELAY=SECONDS, QUEN_SPEAK=on; for the window, QUEN_RUNAHEAD=off (no
// frame computed ahead of its time) and QUEN_SCALE=whole|sharp.
#pragma once

#include <memory>
#include <string>

#include "pc98/host.h"
#include "pc98/machine.h"

namespace host {

struct HostSetup {
    std::unique_ptr<pc98::Host> host;
    pc98::MachineConfig config;
};

// Throws pc98::HostAbort (status 2) with a clear message for a bad setting or input script.
HostSetup host_from_environment();

// Shows an error message in a message box of the desktop (for a player started from it, who does
// not see the error stream).
void show_error_box(const char* title, const char* text);

}  // namespace host
