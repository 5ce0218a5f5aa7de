/*
 * Gives fixed menu answers and draws nothing: 1 for a choice, 0 for the game menu, 6 for the title
 * menu.
 */
#include "shell/title_menu.h"
#include "text/choice_menu.h"
#include "text/game_menu.h"

uint16_t ChoiceBoxRows = 0;
int16_t run_choice_menu() { return 1; }
void draw_choice_box(uint16_t) {}
void remove_choice_box() {}
int16_t run_game_menu() { return 0; }
int16_t run_title_menu() { return 6; }
