#include "shell/fatal.h"

#include <cstdio>

#include "hw.h"
#include "shell/machine_state.h"

void fatal_error(int16_t code, const char* message) {
    machine_stop();
    // The message goes to the text page that is shown again after the shutdown, at its cursor;
    // main repeats it on the error stream once the machine and its window are gone.
    char line[160];
    std::snprintf(line, sizeof line, "%s(%d)\r\n", message, int(code));
    machine().text().put(line);
    throw FatalExit{code, message};
}
