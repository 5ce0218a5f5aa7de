// Background music: the music driver is probed once at start-up; play_bgm reads a music file
// straight into the driver's buffer and starts it, or stops the music.
#include "sound/bgm.h"

#include <cstdio>

#include "hw.h"
#include "pc98/music_driver.h"
#include "shell/fatal.h"

uint8_t MusicPresent = 0;
pc98::FarPtr MusicBuffer;
uint8_t CurrentBgm = 0;

namespace {
void reset_bgm() {
    MusicPresent = 0;
    MusicBuffer = pc98::FarPtr{};
    CurrentBgm = 0;
}
QUEN_STATE(reset_bgm, MusicPresent, MusicBuffer.seg, MusicBuffer.off, CurrentBgm);

constexpr size_t kBgmBytes = 16384;
}  // namespace

void detect_music_driver() {
    uint8_t al = machine().music().presence();  // function 0Bh
    MusicPresent = al == 0 ? 0 : 1;
}

void get_music_buffer() {
    MusicBuffer = machine().music().buffer();  // function 0Fh: DS:DX
}

void play_bgm(uint8_t n) {
    if (MusicPresent == 0) return;
    if (n == 0) {
        machine().music().stop(0x10);  // function 02h
        CurrentBgm = 0;
        return;
    }
    if (n == CurrentBgm) return;  // the music already playing goes on undisturbed
    char name[16];
    std::snprintf(name, sizeof name, "BGM%02d.PAI", n);
    FILE* f = machine().dos_fopen(name, "rb");
    if (!f) fatal_error(n, "BGM file can not open.");
    // One read of up to 16,384 bytes; how many came is not examined.
    uint8_t* buffer = machine().conventional(MusicBuffer, kBgmBytes);
    if (buffer) [[maybe_unused]] size_t got = std::fread(buffer, 1, kBgmBytes, f);
    std::fclose(f);
    machine().music().start(0x0000);  // function 00h
    CurrentBgm = n;
}
