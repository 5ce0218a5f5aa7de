// Keeps the error stream closed to what libraries write to it themselves while they are set up:
// the sound systems under SDL (ALSA, PulseAudio, JACK) print their own complaints when there is
// no device, and the player says in one line of its own what that means.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace host {

class QuietStderr {
public:
    QuietStderr() {
        std::fflush(stderr);
        saved_ = ::dup(2);
        int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) ::dup2(null, 2);
        if (null >= 0) ::close(null);
    }
    ~QuietStderr() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_ = -1;
};

// Holds back what libraries write to the error stream while they look for something (the window
// system's libraries while SDL looks for a display: Wayland's "XDG_RUNTIME_DIR is invalid or not
// set" when there is none). Dropped when the player says in a message of its own what failed;
// pass_on() lets it through after all, when nothing failed.
class HeldStderr {
public:
    HeldStderr() {
        std::fflush(stderr);
        held_ = std::tmpfile();
        saved_ = held_ ? ::dup(2) : -1;
        if (saved_ >= 0) ::dup2(::fileno(held_), 2);
    }
    ~HeldStderr() {
        restore();
        if (held_) std::fclose(held_);
    }
    void pass_on() {
        if (!restore()) return;
        std::rewind(held_);
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, held_)) > 0;) std::fwrite(buf, 1, n, stderr);
        std::fflush(stderr);
    }
    HeldStderr(const HeldStderr&) = delete;
    HeldStderr& operator=(const HeldStderr&) = delete;

private:
    bool restore() {
        if (saved_ < 0) return false;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
        return true;
    }
    std::FILE* held_ = nullptr;
    int saved_ = -1;
};

}  // namespace host
