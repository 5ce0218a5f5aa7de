// quen-story proof: every page of a story as the player shows it, played by the real player in
// the headless host, one PNG per page and a contact sheet naming each page's source line.
#pragma once

#include <filesystem>
#include <vector>

#include "story_compiler.h"

namespace story {

// Plays each compiled story (taking every answer of every choice once, over as many runs as
// that needs) in a game folder of its own made from the results and the pictures of game (none:
// plain pictures); writes the pages and contact.png into out. Returns the exit status.
int proof(const std::vector<Source>& sources, const std::vector<CompileResult>& results,
          const std::filesystem::path& game, const std::filesystem::path& out);

}  // namespace story
