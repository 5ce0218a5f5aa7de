// Start-up and shutdown of the machine state.
#pragma once

void machine_start();
void machine_stop();
