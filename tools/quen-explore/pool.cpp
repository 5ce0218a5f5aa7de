/*
 * Runs the explorer's players and carries messages between them and the Handler. With several
 * players, the constructor forks a process for each; run_until polls their sockets, read_from cuts
 * the bytes into messages for the handler, and send writes the answers back. With one player,
 * run_until calls serve_runs directly and OwnLink turns its asks into handler calls, the answer
 * passing through reply_ and replied_. A closed socket surfaces as Closed, which ends a player
 * quietly but becomes a runtime_error in the explorer.
 */
#include "pool.h"

#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace explore {

namespace {

// A message on a socket: its length (4 bytes, little-endian), then its bytes.
struct Closed {};

// A send may take just part of the buffer, so this loops until all n bytes are gone. MSG_NOSIGNAL
// turns a write to a closed peer into an error, and so into Closed, where SIGPIPE would kill the
// process.
void write_all(int fd, const uint8_t* p, size_t n) {
    while (n) {
        ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) throw Closed{};
        p += k;
        n -= size_t(k);
    }
}

// A message of 300 bytes gets the head 2C 01 00 00; an empty one is sent as four zero bytes alone.
void write_frame(int fd, const std::vector<uint8_t>& m) {
    uint8_t head[4];
    for (int i = 0; i < 4; ++i) head[i] = uint8_t(m.size() >> (8 * i));
    write_all(fd, head, 4);
    write_all(fd, m.data(), m.size());
}

// End of stream counts as Closed even in the middle of a message, so a caller never gets a partly
// filled buffer back.
void read_all(int fd, uint8_t* p, size_t n) {
    while (n) {
        ssize_t k = ::read(fd, p, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) throw Closed{};
        p += k;
        n -= size_t(k);
    }
}

std::vector<uint8_t> read_frame(int fd) {
    uint8_t head[4];
    read_all(fd, head, 4);
    const uint32_t n = uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 | uint32_t(head[3]) << 24;
    std::vector<uint8_t> m(n);
    read_all(fd, m.data(), n);
    return m;
}

// A player in a process of its own talks to the explorer through its socket.
class SocketLink : public Link {
public:
    explicit SocketLink(int fd) : fd_(fd) {}
    // Blocks until the explorer answers. Messages carry no number to match answers to asks here,
    // so a second answer to one ask would be taken as the reply to the next.
    std::vector<uint8_t> ask(std::vector<uint8_t> m) override {
        write_frame(fd_, m);
        return read_frame(fd_);
    }
    void tell(std::vector<uint8_t> m) override { write_frame(fd_, m); }

private:
    int fd_;
};

// The second number of statm is the resident size in pages: 5000 pages of 4096 bytes give
// 20480000. A file that cannot be opened gives 0.
uint64_t resident_bytes(const std::string& statm) {
    std::ifstream f(statm);
    uint64_t size = 0, resident = 0;
    f >> size >> resident;
    return resident * uint64_t(sysconf(_SC_PAGESIZE));
}

std::string how_it_ended(int status) {
    if (WIFSIGNALED(status)) return std::string("killed by signal ") + std::to_string(WTERMSIG(status)) + " (" +
                                   strsignal(WTERMSIG(status)) + ")";
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    return "stopped";
}

}  // namespace

// The explorer's own player: its asks are answered by the handler's sends during the call.
class Pool::OwnLink : public Link {
public:
    OwnLink(Pool& p, const std::function<void()>& tick) : p_(p), tick_(tick) {}
    // The answer may come from the handler's message or from the tick inside every(), since
    // replied_ is tested after both. With no answer, the handler hears left(0) and the player gets
    // a leave message, which makes serve_runs return to run_until.
    std::vector<uint8_t> ask(std::vector<uint8_t> m) override {
        p_.replied_ = false;
        p_.h_.message(0, m);
        every();
        if (!p_.replied_) {
            p_.h_.left(0);
            return wire::encode_plain(wire::Type::leave);
        }
        p_.replied_ = false;
        return std::move(p_.reply_);
    }
    void tell(std::vector<uint8_t> m) override {
        p_.h_.message(0, m);
        every();
    }

private:
    // The player holds the thread while it plays in process, so ticks are driven by its traffic:
    // one for each 256 asks and tells together.
    void every() {
        if (++count_ % 256 == 0) tick_();
    }
    Pool& p_;
    const std::function<void()>& tick_;
    uint64_t count_ = 0;
};

Pool::Pool(const Game& g, const std::vector<std::string>& work_dirs, Handler& h)
    : game_(g), dirs_(work_dirs), h_(h), in_process_(work_dirs.size() <= 1), workers_(work_dirs.size()) {
    // A player takes, packs and puts back states of a megabyte again and again: they come from the
    // heap and stay there, instead of being mapped and unmapped (and their pages faulted in) for
    // each one.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    if (in_process_) return;
    for (size_t w = 0; w < workers_.size(); ++w) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
            throw std::runtime_error(std::string("cannot start a player: ") + std::strerror(errno));
        // Text still in the stdio buffers would be copied into the player by fork and could come
        // out twice.
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid < 0) {
            ::close(sv[0]);
            ::close(sv[1]);
            throw std::runtime_error(std::string("cannot start a player: ") + std::strerror(errno));
        }
        // The copies of the explorer's ends must go: while a later player held one, an earlier
        // player would see no end of stream when the explorer closes its own.
        if (pid == 0) {
            // The player: its own socket only, and out through _exit (nothing of the explorer's
            // process is torn down twice).
            for (size_t o = 0; o < w; ++o) ::close(workers_[o].fd);
            ::close(sv[0]);
            int status = 0;
            try {
                SocketLink link(sv[1]);
                serve_runs(game_, dirs_[w], link, uint16_t(w));
            } catch (const Closed&) {
            } catch (const std::exception& e) {
                // The explorer may be gone by now; a second Closed must not escape and carry the
                // player past _exit into the explorer's code.
                try {
                    write_frame(sv[1], wire::encode_plain(wire::Type::error, e.what()));
                } catch (...) {
                }
                status = 2;
            }
            _exit(status);
        }
        ::close(sv[1]);
        workers_[w].pid = pid;
        workers_[w].fd = sv[0];
    }
}

Pool::~Pool() {
    for (Worker& w : workers_)
        if (w.fd >= 0) ::close(w.fd);
    // A player that plays on (a run the explorer no longer needs) leaves at its next message;
    // one that does not within a second is stopped.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    // The deadline is shared, so the whole wait is about a second, not a second for each player.
    // waitpid also reaps the process, and a pid of -1 marks one that read_from has already reaped.
    for (Worker& w : workers_) {
        if (w.pid <= 0) continue;
        int status = 0;
        while (waitpid(w.pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                kill(w.pid, SIGKILL);
                waitpid(w.pid, &status, 0);
                break;
            }
            usleep(2000);
        }
    }
}

// In process this just stores the answer for OwnLink::ask to pick up; otherwise it blocks until
// the socket has taken the whole message.
void Pool::send(int w, std::vector<uint8_t> m) {
    if (in_process_) {
        reply_ = std::move(m);
        replied_ = true;
        return;
    }
    try {
        write_frame(workers_[size_t(w)].fd, m);
    } catch (const Closed&) {
        read_from(size_t(w));  // says how it ended
        // Reached when that read brought ordinary messages instead of an error message or the end
        // of the stream.
        throw std::runtime_error("a player of the explorer stopped");
    }
}

// Does one read, then hands over the whole messages it completes. If 10 bytes are held and the
// first message has length 3, it takes 7; the other 3 are too few for a head and wait in k.in.
void Pool::read_from(size_t w) {
    Worker& k = workers_[w];
    uint8_t buf[65536];
    ssize_t n;
    do n = ::read(k.fd, buf, sizeof buf);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
        int status = 0;
        waitpid(k.pid, &status, 0);
        // The process is reaped, so the destructor must neither wait for this pid nor signal it.
        k.pid = -1;
        throw std::runtime_error("a player of the explorer stopped (" + how_it_ended(status) + ")");
    }
    k.in.insert(k.in.end(), buf, buf + n);
    size_t at = 0;
    while (k.in.size() - at >= 4) {
        const uint8_t* h = k.in.data() + at;
        const size_t len = size_t(h[0]) | size_t(h[1]) << 8 | size_t(h[2]) << 16 | size_t(h[3]) << 24;
        if (k.in.size() - at - 4 < len) break;
        std::span<const uint8_t> m(k.in.data() + at + 4, len);
        if (!m.empty() && wire::type_of(m) == wire::Type::error)
            throw std::runtime_error("a player of the explorer failed: " + wire::decode_text(m));
        // The span points into k.in, so the handler must copy what it wants to keep after the
        // call.
        h_.message(int(w), m);
        at += 4 + len;
    }
    k.in.erase(k.in.begin(), k.in.begin() + long(at));
}

void Pool::run_until(const std::function<bool()>& done, const std::function<void()>& tick) {
    if (in_process_) {
        while (!done()) {
            OwnLink link(*this, tick);
            serve_runs(game_, dirs_[0], link, 0);
            tick();
            if (!done()) throw std::runtime_error("the explorer has no run to play, yet it is not done");
        }
        return;
    }
    std::vector<pollfd> fds(workers_.size());
    auto last_tick = std::chrono::steady_clock::now();
    while (!done()) {
        for (size_t w = 0; w < workers_.size(); ++w) fds[w] = pollfd{workers_[w].fd, POLLIN, 0};
        // The timeout lets the loop come round for tick() even when all players are silent. After
        // a signal r is -1 and the results are not looked at.
        int r = poll(fds.data(), fds.size(), 100);
        if (r < 0 && errno != EINTR) throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        for (size_t w = 0; w < workers_.size() && r > 0; ++w)
            if (fds[w].revents & (POLLIN | POLLHUP | POLLERR)) read_from(w);
        if (std::chrono::steady_clock::now() - last_tick >= std::chrono::milliseconds(100)) {
            tick();
            last_tick = std::chrono::steady_clock::now();
        }
    }
}

// Pages the players still share since the fork are counted once for each of them, so the sum can
// exceed the memory really taken.
uint64_t Pool::players_memory() const {
    uint64_t sum = 0;
    for (const Worker& w : workers_)
        if (w.pid > 0) sum += resident_bytes("/proc/" + std::to_string(w.pid) + "/statm");
    return sum;
}

}  // namespace explore
