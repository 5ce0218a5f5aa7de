/*
 * Stops the machine first, then throws FatalExit, so fatal_error never returns.
 */
#include "shell/fatal.h"

#include "shell/machine_state.h"

void fatal_error(int16_t code, const char* message) {
    machine_stop();
    throw FatalExit{code, message};
}
