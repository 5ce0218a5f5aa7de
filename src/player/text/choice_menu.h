// The choice menu of the script's choice command.
#pragma once

#include <cstdint>

extern uint16_t ChoiceBoxRows;

// Reads the choice record at ScriptPos. 0: an answer was taken (ScriptPos at its label);
// 1: the player ended the game from the in-game menu.
int16_t run_choice_menu();
void draw_choice_box(uint16_t n);
void remove_choice_box();
