// The title menu between stories.
#pragma once

#include <cstdint>

int16_t run_title_menu();  // 1 to 6
