// quen-game play --watch: the project built and played, its sources watched, and each change
// built in the background and told to the running player, which comes back to the page the
// author was reading (src/hosts/comforts/comforts/reload.h).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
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

// Writes all of s to a socket; false when the other end has gone.
bool send_all(int fd, const std::string& s);
// Whether a game folder holds FLAG.DAT (by any case of the name, as the player finds it).
bool has_flag_file(const std::filesystem::path& dir);

// The messages of a watched game's builds (src/hosts/comforts/comforts/reload.h): a line naming
// the kind ("reload", "failed"), its lines each after a blank, then "end".
std::string framed(const std::string& kind, const std::vector<std::string>& lines);

// A project watched and built again as its sources change, for a player or a page.
class Rebuilds {
public:
    Rebuilds(std::filesystem::path dir, BuildOptions opt);
    ~Rebuilds();
    // Builds the project the first time, waiting for changes while it does not build; the game
    // folder, or nullopt when the sources cannot be watched.
    std::optional<std::filesystem::path> first_build();
    // The descriptor that is readable when a watched folder changed.
    int fd() const;
    // Takes the changes there are (and those that follow at once): whether an input changed.
    bool changed();
    // Builds again: the message for the player ("reload" with the change, or "failed" with the
    // build's messages), or nullopt when nothing changed that the player shows.
    std::optional<std::string> rebuild(bool by_hand);

private:
    Project watch_inputs();
    static void said(const BuildResult& r);
    std::filesystem::path dir_;
    BuildOptions opt_;
    std::filesystem::path game_;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Builds and plays the project with its sources watched; returns the player's exit status (or 1
// when the game never built and the player never started).
int play_watched(const std::filesystem::path& dir, const BuildOptions& opt, const std::filesystem::path& quen);

}  // namespace quengame
