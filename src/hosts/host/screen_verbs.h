// The input script's screen verbs: the player's screens driven as the window's keys, mouse and
// wheel would drive them, and a screenshot of what the player sees with them.
#pragma once

#include <string>

#include "comforts/screens.h"
#include "host/input_script.h"

namespace host {

// Throws pc98::HostAbort (status 2) when a screenshot cannot be written.
void script_screen_command(pc98::Machine& m, const ScriptCommand& c, Screens& screens, pc98::Nanos now,
                           const std::string& shots_dir);

}  // namespace host
