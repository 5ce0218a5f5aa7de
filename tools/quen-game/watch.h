// quen-game play --watch: the project built and played, its sources watched, and each change
// built in the background and told to the running player, which comes back to the page the
// author was reading (src/hosts/comforts/comforts/reload.h).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "project.h"
#include "story_compiler.h"

namespace quengame {

// The stories as the game folder has them, kept from build to build, so that a rebuilt story's
// items can be followed to its new script.
class StoryVersions {
public:
    // Takes the stories of the last build: the sources compiled (as game.quen names them, in
    // the order they were compiled together), read and compiled again here; a source whose script
    // here differs from the game folder's is kept without its items (a change then starts the
    // story afresh).
    void took(const Project& p, const std::filesystem::path& game, const std::vector<std::string>& compiled);
    // The change since the versions before (lines for format_reload: "story OLD NOW", "run ..."),
    // for the sources just compiled, and for sources game.quen no longer lists.
    std::vector<std::string> change(const Project& p, const std::filesystem::path& game,
                                    const std::vector<std::string>& compiled);

private:
    struct Version {
        std::string text;
        int number = -1;
        story::CompiledStory compiled;
        bool exact = false;  // its script is the game folder's
    };
    std::map<std::string, Version> versions_;  // by source, as game.quen names it
    std::map<std::string, Version> compile(const Project& p, const std::filesystem::path& game,
                                           const std::vector<std::string>& sources) const;
};

// Every file a build of the project reads: game.quen, the sources and the files options name.
std::vector<std::filesystem::path> build_inputs(const Project& p);

// Builds and plays the project with its sources watched; returns the player's exit status (or 1
// when the game never built and the player never started).
int play_watched(const std::filesystem::path& dir, const BuildOptions& opt, const std::filesystem::path& quen);

}  // namespace quengame
