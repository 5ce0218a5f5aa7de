// The flag file FLAG.DAT.
#pragma once

void load_flags();
void save_flags();
void reset_flag_file();
