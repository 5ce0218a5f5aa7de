// A player of the explorer's runs: the real player on the headless machine, driven by the keys a
// run's answers need, telling the explorer (through a Link) what each run does.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "scan.h"
#include "wire.h"

namespace explore {

// What every player knows of the game, fixed before any plays.
struct Game {
    std::map<int, StoryFile> stories;
    std::string game_dir;
    bool ignore_dead_flags = true;
    bool replay_routes = false;  // no states at choices
    uint32_t max_items_without_wait = 1000000;
    uint32_t max_stories_without_wait = 1000;
    const StoryFile* story(int n) const {
        auto it = stories.find(n);
        return it == stories.end() ? nullptr : &it->second;
    }
};

// A page that holds at most this many characters, the rest of a page filled to its end, is an
// orphan.
inline constexpr size_t kOrphanChars = 10;

// The states a player has at hand, by id, the last few used. The explorer keeps the same list for
// each player, so that it sends a reference state only to a player that lacks it.
class RefCache {
public:
    static constexpr size_t kKeep = 8;
    // Makes id the most recent; true when it was there. Returns the id it dropped in dropped.
    bool touch(uint64_t id, uint64_t& dropped);
    bool has(uint64_t id) const;

private:
    std::list<uint64_t> ids_;
};

// Plays the runs the link gives until it says there are none for this player (wire::Type::leave).
// work_dir: a folder of the player's own, with links to the game's files.
void serve_runs(const Game& g, const std::string& work_dir, Link& link, uint16_t id);

}  // namespace explore
