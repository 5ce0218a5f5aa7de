// What the hosts add to saved states for a player: the states of the last page waits, to go back
// a page and forward again (rollback). The slot screen is slot_screen.h's.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "pc98/machine.h"

namespace host {

// The states of the last waits the program came to, newest last, each compressed.
class Comforts;

class Rollback {
public:
    // With the host's comforts, each state keeps their text history, which goes back with it.
    void attach(Comforts* c) { comforts_ = c; }

    static constexpr size_t kKeep = 32;                 // states kept at most
    static constexpr size_t kMaxBytes = 64u << 20;      // and their bytes at most

    // At an idle point: keeps a state of a wait the program has newly come to. A wait reached
    // again after going back keeps the states after it; any other new wait drops them.
    void at_idle(pc98::Machine& m);
    // Loads the state of the wait before (back) or after (forward) the one the program is at;
    // that does not return. Returns false, doing nothing, when there is none or the program does
    // not stand at a wait of its history.
    bool back(pc98::Machine& m);
    bool forward(pc98::Machine& m);

    size_t size() const { return states_.size(); }
    size_t bytes() const { return bytes_; }
    size_t current() const { return at_; }

    // For an author's reload (reload.h), the kept states by their place, oldest first: the wait's
    // position, a number that names the state as long as it is kept, its bytes and its history.
    uint64_t position_at(size_t i) const { return states_[i].position; }
    uint64_t serial_at(size_t i) const { return states_[i].serial; }
    std::vector<uint8_t> state_at(size_t i) const;  // empty when it cannot be unpacked
    const std::vector<uint8_t>& history_at(size_t i) const { return states_[i].history; }
    // The program was started again from state i on a changed game: the states after it are
    // gone, and back goes no further than the first wait the program comes to from now on (the
    // states before hold the game as it was).
    void restarted_from(size_t i);

private:
    struct Kept {
        uint64_t position;
        uint32_t raw_size;
        std::vector<uint8_t> packed;
        std::vector<uint8_t> history;  // the text history at that wait
        uint64_t serial = 0;
    };
    bool go(pc98::Machine& m, size_t to);
    std::deque<Kept> states_;
    Comforts* comforts_ = nullptr;
    size_t at_ = 0;       // the state of the wait the program stands at (when states_ is not empty)
    size_t bytes_ = 0;
    size_t floor_ = 0;    // back goes no further than this state
    uint64_t serials_ = 0;
    void drop_front();
};

}  // namespace host
