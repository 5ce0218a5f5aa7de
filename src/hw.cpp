#include "hw.h"

#include <cstdlib>

namespace {
pc98::Machine* g_machine = nullptr;
}

pc98::Machine& machine() {
    if (!g_machine) std::abort();  // a program error: nothing runs before the machine is attached
    return *g_machine;
}

void attach_machine(pc98::Machine* m) { g_machine = m; }
