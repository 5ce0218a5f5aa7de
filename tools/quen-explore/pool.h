// The players of the explorer's runs: one in the explorer's own process, or each in a process of
// its own. The player's program keeps its state in globals, one set a process, so players that
// play at once are processes: each has its own machine and its own globals, and a player that
// fails takes no other down.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "player.h"

namespace explore {

class Pool {
public:
    struct Handler {
        virtual ~Handler() = default;
        // A message from player w. An ask (ready, the event of a wait or an end) is answered by
        // exactly one send to w, now or later; a player of the explorer's own process that gets
        // none leaves the program until the next run_until.
        virtual void message(int w, std::span<const uint8_t> m) = 0;
        // The explorer's own player left the program: it is not waiting for a run any more.
        virtual void left(int w) = 0;
    };
    // jobs players, each with its own folder of work_dirs.
    Pool(const Game& g, const std::vector<std::string>& work_dirs, Handler& h);
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    size_t size() const { return workers_.size(); }
    bool in_process() const { return in_process_; }
    void send(int w, std::vector<uint8_t> m);
    // Takes messages until done() holds; tick() now and then (at least every 100 ms while the
    // players play). Throws std::runtime_error when a player fails.
    void run_until(const std::function<bool()>& done, const std::function<void()>& tick);
    // Resident memory of the players' processes, in bytes (0 for the explorer's own).
    uint64_t players_memory() const;

private:
    struct Worker {
        pid_t pid = -1;
        int fd = -1;
        std::vector<uint8_t> in;  // bytes read, not yet a whole message
    };
    class OwnLink;
    void read_from(size_t w);
    const Game& game_;
    std::vector<std::string> dirs_;
    Handler& h_;
    bool in_process_ = false;
    std::vector<Worker> workers_;
    // The explorer's own player: the answer to its last ask.
    std::vector<uint8_t> reply_;
    bool replied_ = false;
};

}  // namespace explore
