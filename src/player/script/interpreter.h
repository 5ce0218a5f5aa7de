// The script interpreter: text layout, the waits for the player, and command dispatch.
#pragma once

#include <cstdint>

extern uint16_t TextOffset;
extern uint16_t TextLine;
extern uint16_t TextColumn;
extern uint16_t CharDelay;
extern uint16_t PunctuationDelay;

void run_script();
// Draws a character at the text position and advances it; story characters get the punctuation
// pause. Returns true when the page-end wait inside it reported that the player ended the game.
bool put_text_char(uint8_t lead, uint8_t trail, bool story_character);
bool wait_page_turn();   // true: the player ended the game
bool skip_held();
// The text screen over the graphics back to a cleared full-screen window in white.
void reset_text_screen();
