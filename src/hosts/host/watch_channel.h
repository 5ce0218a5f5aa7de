// The window's end of quen-game play --watch: a socket (QUEN_WATCH names its descriptor) on which
// quen-game sends the messages of its builds (comforts/reload.h) and takes requests for a build.
// A thread of its own waits on it, so that a message wakes the window at once.
#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "comforts/reload.h"

namespace host {

class WatchChannel {
public:
    // Starts reading fd; wake is called on the reading thread after each message that came.
    WatchChannel(int fd, std::function<void()> wake);
    ~WatchChannel();
    WatchChannel(const WatchChannel&) = delete;
    WatchChannel& operator=(const WatchChannel&) = delete;

    // The messages that came since the last call.
    std::vector<WatchMessage> take();
    // Asks quen-game for a build now (the reload key); false when it is gone.
    bool request_build();
    // quen-game has closed its end.
    bool closed() const;

private:
    void run();
    int fd_;
    std::function<void()> wake_;
    mutable std::mutex mutex_;
    std::vector<WatchMessage> messages_;
    bool closed_ = false;
    std::thread reader_;
};

}  // namespace host
