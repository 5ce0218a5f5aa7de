// The command items of the script, run by the interpreter's loop.
#pragma once

#include <cstdint>

// Runs the command item at ScriptPos (its 22h byte). false: the story has ended.
bool run_command();
// The LabelTable entry of the label whose two bytes are at ScriptImage[at].
uint16_t label_target(uint16_t at);
// Whether len bytes from ScriptPos lie inside the loaded script.
bool script_has(uint32_t len);
