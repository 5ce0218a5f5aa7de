/*
 * Holds the script and text-position globals; load_story only records its number, run_script
 * returns at once, and the text and wait calls return false.
 */
#include "script/interpreter.h"
#include "script/story.h"

uint8_t* ScriptImage = nullptr;
uint16_t ScriptPos = 0;
uint8_t LabelTable[2048];
StoryNumber LoadedStory = 0;
void load_story(StoryNumber n) { LoadedStory = n; }
uint16_t TextOffset = 24884, TextLine = 0, TextColumn = 0, CharDelay = 0, PunctuationDelay = 12;
void run_script() {}
bool put_text_char(uint8_t, uint8_t, bool) { return false; }
bool wait_page_turn() { return false; }
bool skip_held() { return false; }
