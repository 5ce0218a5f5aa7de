/*
 * A reader thread parses the socket's bytes into messages and queues them under a mutex, then
 * wakes the owner, which collects them with take(). Build requests go out on the same descriptor
 * from the caller's thread. End of stream or a read error ends the thread and sets closed_.
 */
#include "host/watch_channel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace host {

WatchChannel::WatchChannel(int fd, std::function<void()> wake) : fd_(fd), wake_(std::move(wake)) {
    reader_ = std::thread([this] { run(); });
}

WatchChannel::~WatchChannel() {
    // Ends the read the thread waits in.
    ::shutdown(fd_, SHUT_RDWR);
    // Joined before the close, so the thread cannot read a descriptor number that has been reused.
    if (reader_.joinable()) reader_.join();
    ::close(fd_);
}

void WatchChannel::run() {
    // Kept across reads, as one read may end mid-message.
    WatchReader reader;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::vector<WatchMessage> got = reader.feed(std::string_view(buf, size_t(n)));
        if (got.empty()) continue;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto& m : got) messages_.push_back(std::move(m));
        }
        // Called with the mutex released, so wake_ may itself call take().
        if (wake_) wake_();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
}

std::vector<WatchMessage> WatchChannel::take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(messages_, {});
}

bool WatchChannel::request_build() {
    static const char line[] = "build\n";
    // With MSG_NOSIGNAL a closed peer gives false, not a SIGPIPE.
    return ::send(fd_, line, sizeof line - 1, MSG_NOSIGNAL) == ssize_t(sizeof line - 1);
}

bool WatchChannel::closed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}

}  // namespace host
