/*
 * Keeps compressed snapshots of the machine in a deque, oldest first, taken at the program's
 * waits, and moves the program back and forth among them. at_idle adds a snapshot and discards
 * those ahead of at_, the entry the program stands at; back and forward restore a neighbour
 * through go. floor_ is the lowest index that back may reach. bytes_ has to change with each push
 * and pop, because the size limit relies on it.
 */
#include "comforts/state_slots.h"

#include <zlib.h>

#include "comforts/state_file.h"
#include "comforts/comforts.h"

namespace host {

void Rollback::at_idle(pc98::Machine& m) {
    pc98::Program* p = m.program();
    if (!p || !p->not_savable().empty()) return;
    uint64_t pos = p->position();
    if (!states_.empty() && states_[at_].position == pos) return;  // the same wait
    if (at_ + 1 < states_.size() && states_[at_ + 1].position == pos) {
        ++at_;  // the page after, reached again as before
        return;
    }
    std::string why;
    std::vector<uint8_t> raw = m.capture(why);
    // On an empty capture nothing changes: at_ keeps its older position, so go refuses to move
    // from this wait.
    if (raw.empty()) return;
    uLongf len = compressBound(uLong(raw.size()));
    Kept k{pos, uint32_t(raw.size()), std::vector<uint8_t>(len), {}};
    // len goes in as the buffer's capacity and comes out as the packed size, hence the resize.
    // Level 1 favours speed over size.
    compress2(k.packed.data(), &len, raw.data(), uLong(raw.size()), 1);
    k.packed.resize(len);
    k.packed.shrink_to_fit();
    if (comforts_) k.history = comforts_->save_history();
    k.serial = ++serials_;
    // Something new: the future after the wait the program stood at is gone.
    while (!states_.empty() && states_.size() > at_ + 1) {
        bytes_ -= states_.back().packed.size() + states_.back().history.size();
        states_.pop_back();
    }
    bytes_ += k.packed.size() + k.history.size();
    states_.push_back(std::move(k));
    while (states_.size() > kKeep || (bytes_ > kMaxBytes && states_.size() > 1)) drop_front();
    at_ = states_.size() - 1;
}

void Rollback::drop_front() {
    bytes_ -= states_.front().packed.size() + states_.front().history.size();
    states_.pop_front();
    // Removing the front shifts the indices down by one, so floor_ follows; at_idle sets at_
    // itself afterwards.
    if (floor_ > 0) --floor_;
}

std::vector<uint8_t> Rollback::state_at(size_t i) const {
    const Kept& k = states_[i];
    std::vector<uint8_t> raw(k.raw_size);
    uLongf len = k.raw_size;
    if (uncompress(raw.data(), &len, k.packed.data(), uLong(k.packed.size())) != Z_OK || len != k.raw_size) return {};
    return raw;
}

void Rollback::restarted_from(size_t i) {
    while (states_.size() > i + 1) {
        bytes_ -= states_.back().packed.size() + states_.back().history.size();
        states_.pop_back();
    }
    at_ = i;
    // Back stays refused until at_ passes i + 1: after a restart from 3, entry 4 cannot go back,
    // but 5 can return to 4.
    floor_ = i + 1;
}

bool Rollback::back(pc98::Machine& m) { return at_ > floor_ && go(m, at_ - 1); }
bool Rollback::forward(pc98::Machine& m) { return at_ + 1 < states_.size() && go(m, at_ + 1); }

bool Rollback::go(pc98::Machine& m, size_t to) {
    pc98::Program* p = m.program();
    if (states_.empty() || !p || !p->not_savable().empty() || p->position() != states_[at_].position) return false;
    const Kept& k = states_[to];
    std::vector<uint8_t> raw = state_at(to);
    if (raw.empty()) return false;
    size_t from = at_;
    // Set before the restore, since no statement follows a restore that succeeds; the handler puts
    // the old index back.
    at_ = to;
    Comforts* c = comforts_;
    try {
        if (c) c->state_loaded(k.history);
        m.restore(raw);
    } catch (const pc98::StateError&) {
        if (c) c->load_refused();
        at_ = from;  // a state of this very run: not expected
        return false;
    }
}

}  // namespace host
