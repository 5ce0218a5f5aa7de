// The narrow interface between the emulated machine and what it runs on.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pc98/story_tap.h"
#include "pc98/types.h"

namespace pc98 {

class Machine;

class Host {
public:
    virtual ~Host() = default;

    // Machine time now.
    virtual Nanos now() = 0;
    // Time spent by the emulated processor on an operation (the headless host's virtual clock
    // advances by it; the SDL host's real clock needs no help).
    virtual void spend(Nanos) {}
    // Block until machine time t. The machine calls this only when nothing can change before t.
    virtual void wait_until(Nanos t) = 0;
    // Deliver pending host input to the machine (keys, mouse). Called often; must be cheap.
    virtual void pump(Machine&) {}
    // The program is idle, waiting for the player: run the next input-script command, or wait
    // until something happens (an input event, the next frame).
    virtual void idle(Machine&) = 0;
    // A frame has ended and the picture changed since the last one. The frame is the machine's
    // own and stays as it is until the next present or until the machine goes: a host may keep
    // a reference to it rather than a copy.
    virtual void present(const IndexedFrame&) {}
    // Whether the host shows presented frames at all; one that does not is spared the rendering.
    virtual bool keeps_frames() const { return true; }
    // Whether slow start-up work (the music driver's SoundFont) may go on in another thread while
    // the program runs. A host in virtual time says no: there it completes at once, in order.
    // Such a host must take open_audio from that thread.
    virtual bool loads_in_background() const { return false; }
    // The program set the graphics display mode (the SDL host opens its window now and tells the
    // machine the state of the CAPS lock, which the program reads next).
    virtual void graphics_mode_set(Machine&) {}
    // Function 0004h of the mouse driver moved the pointer (the SDL host moves the system cursor).
    virtual void mouse_warped(int /*x*/, int /*y*/) {}
    // Audio: a renderer that fills interleaved 16-bit stereo at 44.1 kHz. Installed by the music
    // driver when it starts; the host pulls from it (SDL: audio thread; headless: virtual time).
    // The renderer runs with the audio lock held. After close_audio returns it is never called
    // again (the music driver closes before it goes away).
    using AudioRender = void (*)(void* ctx, int16_t* out, int frames);
    virtual bool open_audio(AudioRender, void* /*ctx*/) { return false; }
    // Why the last open_audio failed, in the audio system's own words ("" when unknown).
    virtual std::string audio_error() const { return {}; }
    virtual void close_audio() {}
    virtual void lock_audio() {}
    virtual void unlock_audio() {}
    // Who listens to the text and the questions of the program, if anybody.
    virtual StoryTap* story_tap() { return nullptr; }
    // A file the program wrote (path on the host) is about to be committed with these bytes: the
    // host may change them (the records of the flag file kept across a loaded state).
    virtual void file_committing(Machine&, const std::string& /*path*/, std::vector<uint8_t>& /*bytes*/) {}
};

// Thrown when the machine is switched off (window closed, input script finished, power-off).
struct PowerOff {};

// Thrown when the host must stop the program with a message and an exit status (a deadlock in the
// headless host, a bad input script).
struct HostAbort {
    int status;
    std::string message;  // printed on the error stream
};

}  // namespace pc98
