// The script interpreter: text layout, the waits for the player, and command dispatch.
#pragma once

#include <cstdint>

// The text area of the message window, as offsets into a plane of page 0: story::kPageLines
// lines of story::kLineChars characters, one glyph line apart.
inline constexpr uint16_t text_origin = 25610;  // line 0, column 0: x 80, y 320
// TextOffset before the first story character of the program run: x 32, y 311, outside the
// text area.
inline constexpr uint16_t text_offset_at_start = 24884;

extern uint16_t TextOffset;
extern uint16_t TextLine;
extern uint16_t TextColumn;
extern uint16_t CharDelay;
extern uint16_t PunctuationDelay;

void run_script();
// Draws a character at the text position and advances it; story characters get the punctuation
// pause. Returns true when the page-end wait inside it reported that the player ended the game.
bool put_text_char(uint8_t lead, uint8_t trail, bool story_character);
// true: the player ended the game. A state can be taken in a savable wait.
bool wait_page_turn(bool savable = true);
bool skip_held();
// A fresh message window, with the text position at its line 0, column 0.
void open_page();
// The text screen over the graphics back to a cleared full-screen window in white.
void reset_text_screen();
