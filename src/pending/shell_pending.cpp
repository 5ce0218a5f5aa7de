/*
 * Gives the flag load, save and reset calls bodies that do nothing.
 */
#include "shell/flags.h"

void load_flags() {}
void save_flags() {}
void reset_flag_file() {}
