#include "shell/fatal.h"

void machine_stop();

void fatal_error(int16_t code, const char* message) {
    machine_stop();
    throw FatalExit{code, message};
}
