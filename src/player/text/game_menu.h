// The in-game menu: go on with the story, or end it.
#pragma once

#include <cstdint>

int16_t run_game_menu();  // 0: go on, 1: end the story
