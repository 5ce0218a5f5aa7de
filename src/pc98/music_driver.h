// The resident music driver, interrupt 60h: presence, buffer address, start and stop. It plays
// the Standard MIDI File in its 16 KiB buffer in a loop.
#pragma once

#include <cstdint>

namespace pc98 {

class Machine;
struct FarPtr;

class MusicDriver {
public:
    MusicDriver(Machine& m, bool wanted);
    ~MusicDriver();
    static constexpr uint32_t kBufferBytes = 16384;

    uint8_t presence() const;        // 0Bh: AL, 0 when the driver is absent
    FarPtr buffer() const;           // 0Fh: DS:DX
    void start(uint16_t dx);         // 00h: play what the buffer holds now
    void stop(uint8_t al);           // 02h: AL = 10h, fade out
    bool present() const { return present_; }
    bool playing() const { return playing_; }

private:
    Machine& m_;
    bool present_ = false;
    bool playing_ = false;
};

}  // namespace pc98
