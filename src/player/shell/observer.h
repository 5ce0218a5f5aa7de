// A watcher inside the player for authoring tools that play a game by themselves (the route
// explorer): told of each script item before it runs and of each wait for the player. The player
// leaves it null; it only looks and never changes what the program does.
#pragma once

#include <cstdint>

enum class PlayerWait : uint8_t { TitleMenu, Page, Choice };

class PlayerObserver {
public:
    virtual ~PlayerObserver() = default;
    virtual void item() {}               // the item at ScriptPos is about to run
    virtual void waiting(PlayerWait) {}  // a wait for the player begins
};

extern PlayerObserver* Observer;

inline void observe_item() {
    if (Observer) Observer->item();
}
inline void observe_wait(PlayerWait w) {
    if (Observer) Observer->waiting(w);
}
