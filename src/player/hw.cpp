#include "hw.h"

#include <cstdlib>
#include <vector>

namespace {
pc98::Machine* g_machine = nullptr;
}

pc98::Machine& machine() {
    if (!g_machine) std::abort();  // a program error: nothing runs before the machine is attached
    return *g_machine;
}

void attach_machine(pc98::Machine* m) { g_machine = m; }

namespace {
std::vector<void (*)()>& resets() {
    static std::vector<void (*)()> r;
    return r;
}
}  // namespace

void register_state_reset(void (*reset)()) { resets().push_back(reset); }

void reset_player_state() {
    for (auto fn : resets()) fn();
}
