// Story files in memory: the script image, the position in it, and the label table.
#pragma once

#include <cstdint>

#include "story/story_code.h"

using StoryNumber = uint8_t;

extern uint8_t* ScriptImage;          // 64,000 bytes, allocated by machine_start
inline constexpr uint16_t script_image_size = story::kMaxScriptBytes;
extern uint16_t ScriptPos;
extern uint8_t LabelTable[story::kMaxTableBytes];  // 1024 little-endian offsets, 4 banks of 256

// 256 story flags, all zero at program start; FLAG.DAT is their raw image.
extern uint8_t FlagBank[256];

extern StoryNumber LoadedStory;     // the number given to the last load_story
// Length of the script that the last load_story brought in: the interpreter stops there.
extern uint16_t ScriptLength;

void load_story(StoryNumber n);
