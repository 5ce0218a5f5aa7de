// What the SDL host does differently in a web page: a page must not block, so waiting hands the
// browser back its thread, and the machine's clock stands still while the page is hidden.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "comforts/reload.h"

namespace host::web {

// How long the page has been hidden so far, in nanoseconds.
int64_t hidden_ns();

// The program waits for the player: counted in the page's quen.idlePoints, so that a script of
// the page (a test) can tell a page that has come to its end from one still being written.
void idle_point();

// Gives the browser its thread back for about ns nanoseconds (at least one turn of its loop).
void sleep_ns(int64_t ns);

// A page served by quen-game serve watches its game: the page hands on the messages of the
// server's builds (the game's changed files already in place), and the reload key asks the
// server for a build.
bool watched();
std::vector<WatchMessage> take_watch_messages();
void ask_build();
// The title the page was made with (the game's, else its folder's name), or "".
std::string page_title();

}  // namespace host::web
