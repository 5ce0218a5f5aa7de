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

private:
    struct Kept {
        uint64_t position;
        uint32_t raw_size;
        std::vector<uint8_t> packed;
        std::vector<uint8_t> history;  // the text history at that wait
    };
    bool go(pc98::Machine& m, size_t to);
    std::deque<Kept> states_;
    Comforts* comforts_ = nullptr;
    size_t at_ = 0;       // the state of the wait the program stands at (when states_ is not empty)
    size_t bytes_ = 0;
};

}  // namespace host
