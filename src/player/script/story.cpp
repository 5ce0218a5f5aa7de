/*
 * Brings a story's two files into memory, the script first and then its label table, and takes
 * ScriptLength from the size the driver reports. If either fails, fatal_error ends the run.
 * ScriptPos is left for the caller to set.
 */
#include "script/story.h"

#include <cstdio>
#include <cstring>
#include <span>

#include "hw.h"
#include "pc98/graphics_driver.h"
#include "shell/fatal.h"

uint8_t* ScriptImage = nullptr;
uint16_t ScriptPos = 0;
uint8_t LabelTable[story::kMaxTableBytes];
StoryNumber LoadedStory = 0;
uint16_t ScriptLength = 0;

namespace {
// ScriptImage is left out because its block belongs to machine_start and machine_stop.
void reset_story_state() {
    ScriptPos = 0;
    std::memset(LabelTable, 0, sizeof LabelTable);
    LoadedStory = 0;
    ScriptLength = 0;
}
}  // namespace
QUEN_STATE(reset_story_state, ScriptPos, LabelTable, LoadedStory, ScriptLength);

// Both files go through the graphics driver's file-load service (03h/03h), which refuses a file
// larger than its destination.
void load_story(StoryNumber n) {
    char name[28];
    // Set before loading, so it holds the new number even if the load fails.
    LoadedStory = n;
    std::snprintf(name, sizeof name, "STORY%02d.ADV", n);
    size_t length = 0;
    bool ok = ScriptImage &&
              machine().graphics_driver().load_file(
                  name, std::span<uint8_t>(ScriptImage, script_image_size), &length);
    if (ok) {
        ScriptLength = uint16_t(length);
        std::snprintf(name, sizeof name, "STORY%02d.IDX", n);
        ok = machine().graphics_driver().load_file(name, std::span<uint8_t>(LabelTable));
    }
    if (!ok) fatal_error(n, "Can not read story files.");
}
